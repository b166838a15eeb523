import { AlarmClock, AlarmClockOff } from "lucide-react";
import type { Snooze } from "../../bridge/board";
import { Button } from "../../ui/button";
import { ErrorBand } from "../../ui/feedback";
import { openSnoozeDialog } from "./snooze-dialog-store";
import { useWakeMutation } from "./use-snooze";
import { wakeText } from "./wake-times";

export interface SnoozeControlProps {
  pullRequestId: string;
  title: string;
  /** The pull request's snooze while it holds; nothing or null when it is on the board. */
  snooze: Snooze | null | undefined;
}

/** The detail view's "Snooze", or while snoozed, when it wakes and "Wake now". */
export function SnoozeControl({ pullRequestId, title, snooze }: SnoozeControlProps) {
  const wake = useWakeMutation();
  if (snooze === null || snooze === undefined) {
    return (
      <Button
        size="sm"
        icon={<AlarmClock aria-hidden="true" className="size-4" />}
        onClick={(event) => {
          openSnoozeDialog(pullRequestId, { title, returnFocusTo: event.currentTarget });
        }}
      >
        Snooze
      </Button>
    );
  }
  return (
    <div className="flex flex-wrap items-center gap-2">
      <span className="text-xs text-neutral-600">Snoozed · {wakeText(snooze)}</span>
      <Button
        size="sm"
        busy={wake.isPending}
        icon={<AlarmClockOff aria-hidden="true" className="size-4" />}
        onClick={() => {
          wake.mutate(pullRequestId);
        }}
      >
        Wake now
      </Button>
      {wake.error !== null && <ErrorBand message={wake.error.message} />}
    </div>
  );
}
