import { CircleHelp, RotateCcw } from "lucide-react";
import { useState, type SyntheticEvent } from "react";
import { Button } from "../../ui/button";
import { classNames } from "../../ui/class-names";
import { IconButton } from "../../ui/icon-button";
import { Popover, PopoverClose, PopoverContent, PopoverTrigger } from "../../ui/popover";
import { inputClasses } from "../../ui/styles";
import { Tooltip } from "../../ui/tooltip";
import { useBoardFilterQuery } from "../../state/preferences";
import { ExternalLink } from "../links";
import { useSyncStatus } from "../sync";
import { boardFilterFieldId } from "./use-board-keys";

const recipes = [
  { query: "is:open user-review-requested:@me", label: "Review requested directly from you" },
  { query: "is:open team-review-requested:@me", label: "Review requested from one of your teams" },
  { query: "is:open involves:@me", label: "Open pull requests that involve you" },
  { query: "is:open repo:owner/name", label: "Everything open in one repository" },
] as const;

const searchSyntaxUrl =
  "https://docs.github.com/en/search-github/searching-on-github/searching-issues-and-pull-requests";

/**
 * The board filter: a GitHub search query deciding which pull requests the
 * board holds. A new query is stored only after a sync for it succeeded, so a
 * query GitHub refuses never replaces a working board; storing it makes the
 * core's background cycle follow it.
 */
export function BoardFilterForm() {
  const [storedQuery, storeQuery] = useBoardFilterQuery();
  const { syncQuery } = useSyncStatus();
  // Prefilled once when the screen opens; later edits of the stored query come from this form.
  const [field, setField] = useState(storedQuery);
  const [applying, setApplying] = useState(false);
  const [error, setError] = useState<string>();

  const apply = async (event: SyntheticEvent) => {
    event.preventDefault();
    const query = field.trim();
    setField(query);
    setError(undefined);
    if (query === storedQuery) return;
    setApplying(true);
    try {
      if (query !== "") {
        const result = await syncQuery(query);
        // Without credentials nothing was fetched for the query, so it has not proven itself.
        if (result.status === "no-credentials") {
          setError("Could not apply the filter.");
          return;
        }
      }
      await storeQuery(query);
    } catch (failure) {
      const message = failure instanceof Error ? failure.message.trim() : "";
      setError(message === "" ? "Could not apply the filter." : message);
    } finally {
      setApplying(false);
    }
  };

  const reset = () => {
    setField("");
    setError(undefined);
    storeQuery("").catch((failure: unknown) => {
      setError(failure instanceof Error && failure.message.trim() !== "" ? failure.message : "Could not apply the filter.");
    });
  };

  return (
    <form onSubmit={(event) => void apply(event)} className="space-y-1.5" aria-label="Board filter">
      <div className="flex items-center gap-1">
        <span className="text-xs font-semibold tracking-wide text-neutral-500 uppercase">Board filter</span>
        <Popover>
          <Tooltip content="Board filter help">
            <PopoverTrigger
              aria-label="Board filter help"
              className="inline-flex size-6 items-center justify-center rounded-md text-neutral-400 hover:bg-neutral-100 hover:text-neutral-700 focus-visible:outline-2 focus-visible:outline-focus-ring"
            >
              <CircleHelp aria-hidden="true" className="size-3.5" />
            </PopoverTrigger>
          </Tooltip>
          <PopoverContent align="start" className="w-[26rem]" aria-labelledby="board-filter-recipes-title">
            <h2 id="board-filter-recipes-title" className="text-sm font-semibold text-neutral-900">
              Board filter recipes
            </h2>
            <p className="mt-1 text-xs text-neutral-600">
              The board filter is a GitHub search query. Click a recipe to drop it into the field, then edit and apply it.
            </p>
            <ul className="mt-3 space-y-1">
              {recipes.map((recipe) => (
                <li key={recipe.query}>
                  <PopoverClose asChild>
                    <button
                      type="button"
                      className="w-full rounded-md px-2 py-1.5 text-left hover:bg-neutral-100"
                      onClick={() => {
                        setField(recipe.query);
                      }}
                    >
                      <code className="block font-mono text-xs text-neutral-900">{recipe.query}</code>
                      <span className="text-xs text-neutral-500">{recipe.label}</span>
                    </button>
                  </PopoverClose>
                </li>
              ))}
            </ul>
            <ExternalLink href={searchSyntaxUrl} className="mt-3 inline-block text-xs font-medium text-indigo-600 hover:underline">
              Full GitHub search syntax
            </ExternalLink>
          </PopoverContent>
        </Popover>
      </div>
      <div className="flex flex-wrap items-center gap-2">
        <input
          id={boardFilterFieldId}
          type="text"
          value={field}
          spellCheck={false}
          autoComplete="off"
          aria-label="GitHub review search query"
          placeholder="is:open user-review-requested:@me"
          className={classNames(inputClasses, "min-w-64 flex-1 font-mono text-[0.8125rem]")}
          aria-invalid={error !== undefined || undefined}
          aria-describedby={error === undefined ? undefined : "board-filter-error"}
          onChange={(event) => {
            setField(event.target.value);
          }}
        />
        <Button type="submit" variant="primary" busy={applying}>
          {applying ? "Applying" : "Apply"}
        </Button>
        <IconButton label="Reset board filter" icon={RotateCcw} disabled={field === "" || applying} onClick={reset} />
        {error !== undefined && (
          <p id="board-filter-error" role="alert" className="basis-full text-sm text-rose-600">
            {error}
          </p>
        )}
      </div>
    </form>
  );
}
