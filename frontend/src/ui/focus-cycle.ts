import type { KeyboardEvent } from "react";

const focusableSelector = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type=hidden])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "summary",
  "[tabindex]",
  "[contenteditable=true]",
].join(",");

function isShown(element: Element, container: Element): boolean {
  for (let node: Element | null = element; node !== null && node !== container.parentElement; node = node.parentElement) {
    if (node instanceof HTMLElement && (node.hidden || node.inert)) return false;
    const style = getComputedStyle(node);
    if (style.display === "none" || style.visibility === "hidden") return false;
  }
  return true;
}

/** The elements Tab stops at inside `container`, in document order. */
export function tabStops(container: Element): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(focusableSelector)].filter(
    (element) => element.tabIndex >= 0 && isShown(element, container),
  );
}

/**
 * Keeps Tab inside a dialog: past its last stop it wraps to the first, and
 * Shift+Tab before the first wraps to the last. Decided by position rather
 * than by which stop holds the focus, so a focus that rests on something Tab
 * would not stop at (the dialog itself, a clicked block of text) still cycles.
 * For a dialog's onKeyDown; a Tab it wraps has its default prevented.
 */
export function cycleTabWithin(event: KeyboardEvent<HTMLElement>): void {
  if (event.key !== "Tab" || event.altKey || event.ctrlKey || event.metaKey || event.defaultPrevented) return;
  const container = event.currentTarget;
  const stops = tabStops(container);
  const first = stops[0];
  const last = stops[stops.length - 1];
  if (first === undefined || last === undefined) {
    event.preventDefault();
    return;
  }
  const active = document.activeElement;
  const inside = active instanceof Node && container.contains(active);
  const follows = (element: HTMLElement) =>
    inside && active !== element && (active.compareDocumentPosition(element) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
  const precedes = (element: HTMLElement) =>
    inside && active !== element && (active.compareDocumentPosition(element) & Node.DOCUMENT_POSITION_PRECEDING) !== 0;
  if (event.shiftKey) {
    // Nothing Tab stops at lies before the focus (or the focus is on the container itself).
    if (!stops.some(precedes)) {
      event.preventDefault();
      last.focus();
    }
  } else if (!stops.some(follows)) {
    event.preventDefault();
    first.focus();
  }
}
