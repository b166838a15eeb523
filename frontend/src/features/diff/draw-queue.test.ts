import { describe, expect, it } from "vitest";
import { createDrawQueue, distanceFromView } from "./draw-queue";

// An element at a given distance below the top of a 1,000 px view.
function placed(top: number, height = 100): Element {
  const element = document.createElement("div");
  document.body.append(element);
  element.getBoundingClientRect = () => ({ top, bottom: top + height }) as DOMRect;
  return element;
}

// A queue over a 1,000 px view whose frames run only when the test says, and
// the order in which its work ran.
function queueInAView() {
  const frames: (() => void)[] = [];
  const queue = createDrawQueue(
    (callback) => frames.push(callback),
    () => 1000,
  );
  return { frames, queue, order: [] as string[] };
}

describe("draw queue", () => {
  it.each([
    ["inside the view", { top: 10, bottom: 50 }, 0],
    ["straddling the top", { top: -50, bottom: 50 }, 0],
    ["above", { top: -300, bottom: -100 }, 100],
    ["below", { top: 1300, bottom: 1400 }, 300],
  ])("measures a box %s", (_, box, distance) => {
    expect(distanceFromView(box, 1000)).toBe(distance);
  });

  it("draws one waiting section per frame, the nearest first, and never one taken back or gone", () => {
    const { frames, queue, order } = queueInAView();
    queue.add(placed(3000), () => order.push("far below"));
    queue.add(placed(-400), () => order.push("above"));
    const takeBack = queue.add(placed(1200), () => order.push("taken back"));
    queue.add(placed(500), () => order.push("in view"));
    const gone = placed(600);
    queue.add(gone, () => order.push("gone"));
    gone.remove();
    takeBack();

    expect(frames).toHaveLength(1);
    const drawnPerFrame: number[] = [];
    while (frames.length > 0) {
      const before = order.length;
      frames.shift()?.();
      drawnPerFrame.push(order.length - before);
    }
    expect(order).toEqual(["in view", "above", "far below"]);
    // A last frame finds nothing left and asks for no further one.
    expect(drawnPerFrame).toEqual([1, 1, 1]);
  });

  it("shares the frames with redraws: a section in view first, then redraws in order, then sections out of view", () => {
    const { frames, queue, order } = queueInAView();
    queue.add(placed(2000), () => order.push("below"));
    queue.addRedraw(() => order.push("first redraw"));
    queue.add(placed(100), () => order.push("in view"));
    queue.addRedraw(() => {
      throw new Error("a redraw that fails");
    });
    queue.addRedraw(() => order.push("second redraw"));

    const drawnPerFrame: number[] = [];
    while (frames.length > 0) {
      const before = order.length;
      try {
        frames.shift()?.();
      } catch {
        // Reported by the frame; the queue goes on.
      }
      drawnPerFrame.push(order.length - before);
    }
    expect(order).toEqual(["in view", "first redraw", "second redraw", "below"]);
    expect(drawnPerFrame).toEqual([1, 1, 0, 1, 1]);
  });

  it("draws a section outside the view only once it is ready (or its preparation failed), one in view at once", async () => {
    const { frames, queue, order } = queueInAView();
    const settleable = () => {
      let resolve: () => void = () => undefined;
      let reject: (error: Error) => void = () => undefined;
      const promise = new Promise<void>((yes, no) => {
        resolve = yes;
        reject = no;
      });
      return { promise, resolve, reject };
    };
    const ready = settleable();
    const failing = settleable();
    const below = placed(2000);
    queue.add(below, () => order.push("below, ready later"), ready.promise);
    queue.add(placed(3000), () => order.push("further, failed"), failing.promise);
    queue.add(placed(100), () => order.push("in view, not ready"), new Promise(() => undefined));
    queue.add(placed(4000), () => order.push("furthest, no wait"));

    const run = (count: number) => {
      for (let i = 0; i < count; i++) frames.shift()?.();
    };
    run(4);
    expect(order).toEqual(["in view, not ready", "furthest, no wait"]);
    // Still looking while sections wait.
    expect(frames).toHaveLength(1);

    failing.reject(new Error("no worker"));
    await failing.promise.catch(() => undefined);
    run(1);
    expect(order.at(-1)).toBe("further, failed");

    // Scrolled into view before its colours came: drawn anyway.
    below.getBoundingClientRect = () => ({ top: 200, bottom: 300 }) as DOMRect;
    run(1);
    expect(order.at(-1)).toBe("below, ready later");
    run(1);
    expect(frames).toHaveLength(0);
    ready.resolve();
    await ready.promise;
    expect(order).toHaveLength(4);
  });
});
