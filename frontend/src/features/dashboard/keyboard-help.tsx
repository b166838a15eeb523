import { Dialog, DialogContent } from "../../ui/dialog";
import { boardKeyBindings, escapeBinding, type BoardKeyBinding } from "./board-keys";

export interface KeyboardHelpProps {
  open: boolean;
  onClose: () => void;
  /** Whether `s` does anything here; a key that does nothing is not offered. */
  snoozeAvailable: boolean;
  /** Where focus goes back to once the overlay closes. */
  returnFocusTo: HTMLElement | null;
}

/** The "?" overlay: every key of the dashboard and what it does. */
export function KeyboardHelp({ open, onClose, snoozeAvailable, returnFocusTo }: KeyboardHelpProps) {
  const rows: readonly Pick<BoardKeyBinding, "keys" | "description">[] = [
    ...boardKeyBindings.filter((binding) => snoozeAvailable || binding.action !== "snooze"),
    escapeBinding,
  ];
  return (
    <Dialog
      open={open}
      onOpenChange={(next) => {
        if (!next) onClose();
      }}
    >
      <DialogContent
        title="Keyboard shortcuts"
        description="On the dashboard. Keys typed into a field stay in the field."
        onCloseAutoFocus={(event) => {
          if (returnFocusTo?.isConnected !== true) return;
          event.preventDefault();
          returnFocusTo.focus();
        }}
      >
        <dl className="divide-y divide-neutral-100 text-sm">
          {rows.map((row) => (
            <div key={row.description} className="flex items-center justify-between gap-4 py-1.5">
              <dt className="flex gap-1">
                {row.keys.map((key) => (
                  <kbd
                    key={key}
                    className="min-w-6 rounded border border-border bg-neutral-50 px-1.5 py-0.5 text-center font-mono text-xs text-neutral-800"
                  >
                    {key}
                  </kbd>
                ))}
              </dt>
              <dd className="text-right text-neutral-700">{row.description}</dd>
            </div>
          ))}
        </dl>
      </DialogContent>
    </Dialog>
  );
}
