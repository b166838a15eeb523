/**
 * Sections of a diff that came near the view wait here and are drawn one per
 * frame, the one nearest the view first. Laying out a drawn section is the
 * costly part of showing a diff; drawn together, every section near the view
 * would land in one long frame and the reader would see none until all were
 * done.
 *
 * Redrawing a drawn section costs as much (its colours arriving from a
 * highlighting worker), so that work waits here too and shares the frames:
 * a section in view that is not drawn yet goes first, then redraws in the
 * order they came, then sections outside the view.
 *
 * A section outside the view may also wait until it is `ready` (its colours
 * worked out ahead), so it is drawn once, in colour, rather than plain and
 * then again; one that comes into view is drawn at once, ready or not.
 */
export interface DrawQueue {
  /**
   * Queues `draw` for `element`, out of view not before `ready` settles (either
   * way); the returned function takes it back out if it has not run.
   */
  add(element: Element, draw: () => void, ready?: Promise<unknown>): () => void;
  /** Queues `redraw`, run in a frame of its own. */
  addRedraw(redraw: () => void): void;
}

interface Waiting {
  element: Element;
  draw: () => void;
  ready: boolean;
}

/** How far a box lies outside a view `height` tall (0 when any of it shows). */
export function distanceFromView(box: { top: number; bottom: number }, height: number): number {
  if (box.bottom < 0) return -box.bottom;
  if (box.top > height) return box.top - height;
  return 0;
}

export function createDrawQueue(
  nextFrame: (callback: () => void) => void = (callback) => requestAnimationFrame(() => { callback(); }),
  viewHeight: () => number = () => window.innerHeight,
): DrawQueue {
  const waiting = new Set<Waiting>();
  const redraws: (() => void)[] = [];
  let scheduled = false;
  const release = () => {
    scheduled = false;
    let nearest: Waiting | undefined;
    let best = Infinity;
    const height = viewHeight();
    for (const entry of waiting) {
      if (!entry.element.isConnected) {
        waiting.delete(entry);
        continue;
      }
      const distance = distanceFromView(entry.element.getBoundingClientRect(), height);
      if (distance > 0 && !entry.ready) continue;
      if (distance < best) {
        best = distance;
        nearest = entry;
      }
    }
    try {
      const redraw = best === 0 ? undefined : redraws.shift();
      if (redraw !== undefined) redraw();
      else if (nearest !== undefined) {
        waiting.delete(nearest);
        nearest.draw();
      }
    } finally {
      schedule();
    }
  };
  // While a section waits to be ready the queue keeps looking each frame,
  // since it may come into view before then.
  const schedule = () => {
    if (scheduled || (waiting.size === 0 && redraws.length === 0)) return;
    scheduled = true;
    nextFrame(release);
  };
  return {
    add(element, draw, ready) {
      const entry = { element, draw, ready: ready === undefined };
      waiting.add(entry);
      const settle = () => {
        entry.ready = true;
        schedule();
      };
      ready?.then(settle, settle);
      schedule();
      return () => {
        waiting.delete(entry);
      };
    },
    addRedraw(redraw) {
      redraws.push(redraw);
      schedule();
    },
  };
}

/** The page's one queue: every diff on screen shares the frames. */
export const drawQueue = createDrawQueue();
