import { AlarmClock } from "lucide-react";
import { useEffect, useState } from "react";
import { Button } from "../../ui/button";
import { Dialog, DialogContent } from "../../ui/dialog";
import { ErrorBand } from "../../ui/feedback";
import { TextField } from "../../ui/field";
import { closeSnoozeDialog, useSnoozeRequest, type SnoozeRequest } from "./snooze-dialog-store";
import { useSnoozeMutation } from "./use-snooze";
import {
  localDateTimeValue,
  parseLocalDateTime,
  snoozeChoiceLabels,
  wakeTimeOf,
  wakeTimeText,
  type SnoozeChoice,
} from "./wake-times";

const choices: readonly SnoozeChoice[] = ["in-an-hour", "tomorrow", "next-monday", "until-activity"];

/**
 * The snooze dialog of the screen, opened by `openSnoozeDialog`. Mount it once
 * per screen that offers "Snooze".
 */
export function SnoozeDialogHost() {
  const request = useSnoozeRequest();
  // The request belongs to this screen: a screen that opens later starts closed.
  useEffect(() => closeSnoozeDialog, []);
  return (
    <Dialog
      open={request !== undefined}
      onOpenChange={(open) => {
        if (!open) closeSnoozeDialog();
      }}
    >
      {request !== undefined && <SnoozeDialogContent key={request.pullRequestId} request={request} />}
    </Dialog>
  );
}

function SnoozeDialogContent({ request }: { request: SnoozeRequest }) {
  const snooze = useSnoozeMutation();
  // Read once per opening: the offered times stay put while the dialog is open.
  const [openedAt] = useState(() => new Date());
  const [chosenText, setChosenText] = useState(() => localDateTimeValue(wakeTimeOf("tomorrow", openedAt) ?? openedAt));
  const chosen = parseLocalDateTime(chosenText);

  const snoozeUntil = (wakesAt: Date | undefined) => {
    snooze.mutate({ pullRequestId: request.pullRequestId, wakesAt }, { onSuccess: closeSnoozeDialog });
  };

  return (
    <DialogContent
      title="Snooze"
      description={
        request.title === undefined
          ? "Put this pull request aside. It comes back at the time you choose, or sooner when someone else commits, reviews or comments."
          : `Put “${request.title}” aside. It comes back at the time you choose, or sooner when someone else commits, reviews or comments.`
      }
      onCloseAutoFocus={(event) => {
        const target = request.returnFocusTo;
        if (target?.isConnected === true) {
          event.preventDefault();
          target.focus();
        }
      }}
    >
      <div className="space-y-4">
        <ul aria-label="Snooze until" className="grid gap-2">
          {choices.map((choice) => {
            const wakesAt = wakeTimeOf(choice, openedAt);
            return (
              <li key={choice}>
                <Button
                  className="w-full justify-between"
                  disabled={snooze.isPending}
                  onClick={() => {
                    snoozeUntil(wakesAt);
                  }}
                >
                  <span>{snoozeChoiceLabels[choice]}</span>
                  {wakesAt !== undefined && <span className="text-xs font-normal text-neutral-500">{wakeTimeText(wakesAt)}</span>}
                </Button>
              </li>
            );
          })}
        </ul>
        <form
          className="flex flex-wrap items-end gap-2"
          onSubmit={(event) => {
            event.preventDefault();
            if (chosen !== undefined) snoozeUntil(chosen);
          }}
        >
          <TextField
            className="min-w-0 flex-1"
            label="A chosen date and time"
            type="datetime-local"
            value={chosenText}
            onChange={(event) => {
              setChosenText(event.target.value);
            }}
          />
          <Button
            type="submit"
            variant="primary"
            busy={snooze.isPending}
            disabled={chosen === undefined}
            icon={<AlarmClock aria-hidden="true" className="size-4" />}
          >
            Snooze until then
          </Button>
        </form>
        {snooze.error !== null && <ErrorBand message={snooze.error.message} />}
      </div>
    </DialogContent>
  );
}
