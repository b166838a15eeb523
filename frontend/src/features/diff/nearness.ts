/**
 * Tells an element when it comes within `nearMargin` of the view and when it
 * goes beyond `farMargin` again; the gap between the two keeps an element at
 * the edge from flipping back and forth.
 *
 * The observers watch from the element's scrolling ancestor: watched from the
 * window, an element inside a scrolled box is clipped by that box before any
 * margin applies, so nothing below the box's edge would ever count as near.
 * One pair of observers serves every element under the same scroller; a long
 * diff has hundreds of sections.
 */
export interface Nearness {
  near: () => void;
  far: () => void;
}

const nearMargin = "1200px 0px";
const farMargin = "4800px 0px";

/** The nearest ancestor that scrolls vertically, or null for the window. */
export function scrollingAncestor(element: Element): Element | null {
  for (let node = element.parentElement; node !== null; node = node.parentElement) {
    const { overflowY } = getComputedStyle(node);
    if (overflowY === "auto" || overflowY === "scroll") return node;
  }
  return null;
}

interface Watchers {
  approach: IntersectionObserver;
  retreat: IntersectionObserver;
  listeners: Map<Element, Nearness>;
}

const byScroller = new Map<Element | null, Watchers>();

function watchersFor(root: Element | null): Watchers {
  const known = byScroller.get(root);
  if (known !== undefined) return known;
  const listeners = new Map<Element, Nearness>();
  const approach = new IntersectionObserver(
    (records) => {
      for (const record of records) if (record.isIntersecting) listeners.get(record.target)?.near();
    },
    { root, rootMargin: nearMargin },
  );
  const retreat = new IntersectionObserver(
    (records) => {
      // Only an element's latest state counts when several arrive at once.
      const latest = new Map<Element, boolean>();
      for (const record of records) latest.set(record.target, record.isIntersecting);
      for (const [target, inside] of latest) if (!inside) listeners.get(target)?.far();
    },
    { root, rootMargin: farMargin },
  );
  const watchers = { approach, retreat, listeners };
  byScroller.set(root, watchers);
  return watchers;
}

/** Starts watching `element`; the returned function stops it. */
export function watchNearness(element: Element, listener: Nearness): () => void {
  const root = scrollingAncestor(element);
  const watchers = watchersFor(root);
  watchers.listeners.set(element, listener);
  watchers.approach.observe(element);
  watchers.retreat.observe(element);
  return () => {
    watchers.approach.unobserve(element);
    watchers.retreat.unobserve(element);
    watchers.listeners.delete(element);
    if (watchers.listeners.size === 0) {
      watchers.approach.disconnect();
      watchers.retreat.disconnect();
      byScroller.delete(root);
    }
  };
}
