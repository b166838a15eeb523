import { Check, ChevronDown, Tag, X } from "lucide-react";
import { useDeferredValue, useState, type KeyboardEvent } from "react";
import { classNames } from "../../ui/class-names";
import { IconButton } from "../../ui/icon-button";
import { Popover, PopoverContent, PopoverTrigger } from "../../ui/popover";
import { inputClasses } from "../../ui/styles";
import { searchLabelOptions, type LabelFilterOption } from "../board/board-filters";
import { LabelChip } from "./label-chip";

export interface LabelMenuProps {
  options: readonly LabelFilterOption[];
  selectedKeys: readonly string[];
  onToggle: (key: string) => void;
  onClear: () => void;
}

function menuButtonText(options: readonly LabelFilterOption[], selectedKeys: readonly string[]): string {
  const [first] = selectedKeys;
  if (first === undefined) return "Label";
  const name = options.find((option) => option.key === first)?.name ?? first;
  return selectedKeys.length === 1 ? name : `${name} +${String(selectedKeys.length - 1)}`;
}

/** The label filter: a menu of the labels on the visible cards, with a search over their names. */
export function LabelMenu({ options, selectedKeys, onToggle, onClear }: LabelMenuProps) {
  const selected = selectedKeys.length > 0;
  return (
    <div className="flex items-center gap-1">
      <Popover>
        <PopoverTrigger
          aria-label="Filter by label"
          className={classNames(
            "inline-flex h-8 max-w-56 items-center gap-1.5 rounded-md border px-2.5 text-xs font-medium transition-colors",
            "focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-focus-ring",
            selected
              ? "border-inverse bg-inverse text-inverse-foreground hover:bg-inverse-hover"
              : "border-border bg-surface text-neutral-700 hover:bg-neutral-50",
          )}
        >
          <Tag aria-hidden="true" className="size-3.5 shrink-0" />
          <span className="truncate">{menuButtonText(options, selectedKeys)}</span>
          {selected && (
            <span className="rounded-full bg-inverse-foreground px-1.5 text-[0.625rem] leading-4 font-semibold text-inverse">
              {selectedKeys.length}
            </span>
          )}
          <ChevronDown aria-hidden="true" className="size-3.5 shrink-0 opacity-70" />
        </PopoverTrigger>
        <PopoverContent align="end" className="w-80 p-0">
          <LabelMenuBody options={options} selectedKeys={selectedKeys} onToggle={onToggle} onClear={onClear} />
        </PopoverContent>
      </Popover>
      {selected && <IconButton label="Clear label filters" icon={X} onClick={onClear} />}
    </div>
  );
}

/**
 * The arrow keys walk from the search box down the labels and back up, as in
 * a menu; Tab still leaves the list for the controls below it.
 */
function moveThroughMenu(event: KeyboardEvent<HTMLElement>) {
  if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
  const stops = [
    ...event.currentTarget.querySelectorAll<HTMLElement>('input[type="search"], [role="menuitemcheckbox"]'),
  ];
  const index = stops.findIndex((stop) => stop === document.activeElement);
  if (index < 0) return;
  const next = stops[event.key === "ArrowDown" ? Math.min(index + 1, stops.length - 1) : Math.max(index - 1, 0)];
  event.preventDefault();
  next?.focus();
}

function LabelMenuBody({ options, selectedKeys, onToggle, onClear }: LabelMenuProps) {
  const [search, setSearch] = useState("");
  // The field answers every keystroke at once; the list may trail a frame behind.
  const deferredSearch = useDeferredValue(search);
  const shown = searchLabelOptions(options, deferredSearch);
  const selected = new Set(selectedKeys);
  return (
    <div onKeyDown={moveThroughMenu}>
      <div className="space-y-2 border-b border-border p-3">
        <h2 className="text-xs font-semibold tracking-wide text-neutral-500 uppercase">Filter by label</h2>
        <input
          type="search"
          value={search}
          placeholder="Filter labels"
          aria-label="Search labels"
          className={classNames(inputClasses, "h-8")}
          onChange={(event) => {
            setSearch(event.target.value);
          }}
        />
      </div>
      {shown.length === 0 ? (
        <p className="px-3 py-4 text-center text-xs text-neutral-500">
          {options.length === 0 ? "No labels are visible on these dashboard cards." : "No labels match that search."}
        </p>
      ) : (
        <ul className="max-h-72 overflow-y-auto p-1">
          {shown.map((option) => {
            const isSelected = selected.has(option.key);
            return (
              <li key={option.key}>
                <button
                  type="button"
                  role="menuitemcheckbox"
                  aria-checked={isSelected}
                  className="flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left hover:bg-neutral-100 focus-visible:bg-neutral-100"
                  onClick={() => {
                    onToggle(option.key);
                  }}
                >
                  <Check aria-hidden="true" className={classNames("size-3.5 shrink-0 text-neutral-900", !isSelected && "invisible")} />
                  <span className="min-w-0 flex-1">
                    <LabelChip label={option} />
                  </span>
                  <span className="text-xs text-neutral-500 tabular-nums">{option.count}</span>
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {selectedKeys.length > 0 && (
        <div className="border-t border-border px-3 py-2">
          <button type="button" className="text-xs font-medium text-indigo-600 hover:underline" onClick={onClear}>
            Clear label filters
          </button>
        </div>
      )}
    </div>
  );
}
