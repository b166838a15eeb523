import { Inbox } from "lucide-react";
import { useState } from "react";
import { Button } from "../../ui/button";
import { defaultBoardFilterQuery, useBoardFilterQuery } from "../../state/preferences";

/** What the screen shows when the board holds no open pull request. */
export function BoardEmptyState() {
  const [storedQuery, storeQuery] = useBoardFilterQuery();
  const [failure, setFailure] = useState<string>();
  return (
    <div className="flex flex-col items-center gap-3 rounded-lg border border-border bg-surface px-6 py-12 text-center shadow-xs">
      <Inbox aria-hidden="true" className="size-8 text-neutral-300" />
      {storedQuery === "" ? (
        <p className="max-w-md text-sm text-neutral-600">
          No open pull requests on your board right now. New review requests show up here automatically after the next sync.
        </p>
      ) : (
        <>
          <p className="text-sm font-medium text-neutral-900">No open pull requests match your board filter.</p>
          <p className="max-w-md text-sm text-neutral-600">
            Widen or fix the filter above, or reset it to the pull requests that have requested your review.
          </p>
          <Button
            onClick={() => {
              setFailure(undefined);
              storeQuery(defaultBoardFilterQuery).catch((error: unknown) => {
                setFailure(error instanceof Error ? error.message : String(error));
              });
            }}
          >
            Reset to review requests
          </Button>
          {failure !== undefined && (
            <p role="alert" className="text-sm text-rose-600">
              {failure}
            </p>
          )}
        </>
      )}
    </div>
  );
}
