import { AlarmClockOff } from "lucide-react";
import type { SnoozedBoardItem } from "../../bridge/board";
import { Button } from "../../ui/button";
import { ErrorBand } from "../../ui/feedback";
import { PullRequestLink } from "../links";
import { useWakeMutation } from "./use-snooze";
import { wakeText } from "./wake-times";

/** The "Snoozed" tab: every pull request put aside, with when it comes back and "Wake now". */
export function SnoozedList({ snoozed }: { snoozed: readonly SnoozedBoardItem[] }) {
  const wake = useWakeMutation();
  if (snoozed.length === 0) {
    return (
      <p className="rounded-lg border border-dashed border-neutral-300 px-6 py-10 text-center text-sm text-neutral-500">
        Nothing is snoozed.
      </p>
    );
  }
  return (
    <div className="space-y-3">
      {wake.error !== null && <ErrorBand message={wake.error.message} />}
      <ul aria-label="Snoozed pull requests" className="space-y-2">
        {snoozed.map(({ item, snooze }) => {
          const pullRequestName = `${item.repository} #${String(item.number)}`;
          const waking = wake.isPending && wake.variables === item.id;
          return (
            <li
              key={item.id}
              aria-label={item.title}
              className="flex flex-wrap items-center justify-between gap-3 rounded-lg border border-border bg-surface px-4 py-3 shadow-xs"
            >
              <div className="min-w-0 space-y-0.5">
                <p className="text-sm font-semibold text-neutral-900">
                  <PullRequestLink url={item.url} repository={item.repository} number={item.number} className="hover:underline">
                    {item.title}
                  </PullRequestLink>
                </p>
                <p className="text-xs text-neutral-500">
                  {pullRequestName} · {wakeText(snooze)}
                </p>
              </div>
              <Button
                size="sm"
                busy={waking}
                disabled={wake.isPending}
                icon={<AlarmClockOff aria-hidden="true" className="size-3.5" />}
                aria-label={`Wake ${pullRequestName} now`}
                onClick={() => {
                  wake.mutate(item.id);
                }}
              >
                Wake now
              </Button>
            </li>
          );
        })}
      </ul>
    </div>
  );
}
