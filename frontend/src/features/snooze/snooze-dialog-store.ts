import { useSyncExternalStore } from "react";

/** The pull request the snooze dialog is open for. */
export interface SnoozeRequest {
  pullRequestId: string;
  /** Shown in the dialog's description; the id alone names nothing to a person. */
  title?: string | undefined;
  /** Where focus goes back when the dialog closes; by default where it was when it opened. */
  returnFocusTo?: HTMLElement | null | undefined;
}

let current: SnoozeRequest | undefined;
const listeners = new Set<() => void>();

function publish(next: SnoozeRequest | undefined) {
  current = next;
  for (const listener of listeners) listener();
}

/**
 * Opens the snooze dialog for a pull request, from anywhere on a screen that
 * mounts `SnoozeDialogHost` (the dashboard and the pull-request screen): a card's
 * menu, the detail view, a key binding.
 */
export function openSnoozeDialog(pullRequestId: string, options: Omit<SnoozeRequest, "pullRequestId"> = {}): void {
  const returnFocusTo =
    options.returnFocusTo ?? (document.activeElement instanceof HTMLElement ? document.activeElement : null);
  publish({ pullRequestId, title: options.title, returnFocusTo });
}

export function closeSnoozeDialog(): void {
  publish(undefined);
}

function subscribe(listener: () => void) {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** The open request, or nothing while the dialog is closed. */
export function useSnoozeRequest(): SnoozeRequest | undefined {
  return useSyncExternalStore(subscribe, () => current);
}
