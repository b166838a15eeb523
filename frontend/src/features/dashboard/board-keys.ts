/** What a key does on the dashboard. */
export type BoardKeyAction =
  | "next-card"
  | "previous-card"
  | "open"
  | "open-on-github"
  | "snooze"
  | "focus-filter"
  | "sync"
  | "open-settings"
  | "show-help";

export interface BoardKeyBinding {
  action: BoardKeyAction;
  /** The keys as the help overlay shows them. */
  keys: readonly string[];
  description: string;
}

/** Every key of the dashboard, in the order the help overlay lists them. */
export const boardKeyBindings: readonly BoardKeyBinding[] = [
  { action: "next-card", keys: ["j", "↓"], description: "Next pull request" },
  { action: "previous-card", keys: ["k", "↑"], description: "Previous pull request" },
  { action: "open", keys: ["Enter", "o"], description: "Open the pull request (its details, or GitHub)" },
  { action: "open-on-github", keys: ["Shift+O"], description: "Open the pull request on GitHub" },
  { action: "snooze", keys: ["s"], description: "Snooze the pull request" },
  { action: "focus-filter", keys: ["/"], description: "Go to the board filter" },
  { action: "sync", keys: ["r"], description: "Sync now" },
  { action: "open-settings", keys: ["Ctrl+,"], description: "Open Settings" },
  { action: "show-help", keys: ["?"], description: "Show these keys" },
];

/** Closing is each open layer's own: it is listed with the board's keys. */
export const escapeBinding = { keys: ["Esc"], description: "Close what is open and go back to where you were" } as const;

type KeyFacts = Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">;

/** The action of a key press, or nothing for a key the board leaves alone. */
export function boardKeyAction(event: KeyFacts): BoardKeyAction | undefined {
  if (event.altKey || event.metaKey) return undefined;
  if (event.ctrlKey) return event.key === "," ? "open-settings" : undefined;
  switch (event.key) {
    case "j":
    case "ArrowDown":
      return event.shiftKey ? undefined : "next-card";
    case "k":
    case "ArrowUp":
      return event.shiftKey ? undefined : "previous-card";
    case "Enter":
      return event.shiftKey ? undefined : "open";
    case "o":
      return "open";
    // Shift+O arrives as "O"; with Caps Lock on, "O" comes without Shift and is still the capital.
    case "O":
      return "open-on-github";
    case "s":
      return "snooze";
    case "/":
      return "focus-filter";
    case "r":
      return "sync";
    case "?":
      return "show-help";
    default:
      return undefined;
  }
}

const typingInputTypes = new Set([
  "text",
  "search",
  "email",
  "url",
  "tel",
  "password",
  "number",
  "date",
  "datetime-local",
  "month",
  "time",
  "week",
]);

/** A field the user types into: every key there is the field's. */
export function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  return target instanceof HTMLInputElement && typingInputTypes.has(target.type);
}

/**
 * Where the board's keys do not apply: inside a field, in an open layer
 * (dialogs and popovers have their own keys, Escape among them), or in a
 * control that moves with the arrow keys itself.
 */
export function keyBelongsElsewhere(target: EventTarget | null, key: string): boolean {
  if (isTypingTarget(target)) return true;
  if (!(target instanceof Element)) return false;
  if (target.closest("[role=dialog],[role=alertdialog],[data-radix-popper-content-wrapper]") !== null) return true;
  const arrows = key === "ArrowDown" || key === "ArrowUp";
  if (arrows && target.closest("[role=tablist],[role=radiogroup],[role=menu],[role=listbox],[role=slider]") !== null) return true;
  // Enter activates the button or link it is pressed on.
  return key === "Enter" && target.closest("button,a[href],summary,[role=button],[role=link]") !== null;
}
