import { afterEach, describe, expect, it, vi } from "vitest";
import { moveToAnchor } from "./anchor";

// An anchor whose place the test moves, as sections drawn above it would.
function anchorAt(id: string, top: { value: number }) {
  const element = document.createElement("button");
  element.id = id;
  document.body.append(element);
  element.getBoundingClientRect = () => ({ top: top.value }) as DOMRect;
  const scrollIntoView = vi.fn(() => {
    top.value = 500;
  });
  element.scrollIntoView = scrollIntoView;
  return { element, scrollIntoView };
}

function frameQueue() {
  const frames: (() => void)[] = [];
  return {
    next: (callback: () => void) => frames.push(callback),
    run(count: number) {
      for (let i = 0; i < count && frames.length > 0; i++) frames.shift()?.();
    },
    get waiting() {
      return frames.length;
    },
  };
}

describe("moving to an anchor", () => {
  afterEach(() => {
    document.body.replaceChildren();
  });

  it("centres and focuses it, keeps it centred while the diff shifts, and lets go after a still second", () => {
    const top = { value: 3000 };
    const { element, scrollIntoView } = anchorAt("a", top);
    const frames = frameQueue();
    moveToAnchor("a", document, frames.next);
    expect(scrollIntoView).toHaveBeenCalledWith({ block: "center", behavior: "instant" });
    expect(document.activeElement).toBe(element);

    top.value = 1800; // a section above it was drawn shorter than its place
    frames.run(1);
    expect(scrollIntoView).toHaveBeenCalledTimes(2);
    frames.run(5);
    expect(scrollIntoView).toHaveBeenCalledTimes(2);

    frames.run(100);
    expect(frames.waiting).toBe(0);
  });

  it.each(["wheel", "keydown", "pointerdown", "touchstart"])("lets go at once when the reader moves (%s)", (type) => {
    const top = { value: 3000 };
    const { scrollIntoView } = anchorAt("a", top);
    const frames = frameQueue();
    moveToAnchor("a", document, frames.next);
    document.dispatchEvent(new Event(type));
    top.value = 100;
    frames.run(10);
    expect(scrollIntoView).toHaveBeenCalledTimes(1);
  });

  it("a second move replaces the first one's hold", () => {
    const first = { value: 3000 };
    const second = { value: 9000 };
    const a = anchorAt("a", first);
    const b = anchorAt("b", second);
    const frames = frameQueue();
    moveToAnchor("a", document, frames.next);
    moveToAnchor("b", document, frames.next);
    first.value = 0;
    second.value = 50;
    frames.run(10);
    expect(a.scrollIntoView).toHaveBeenCalledTimes(1);
    expect(b.scrollIntoView).toHaveBeenCalledTimes(2);
    expect(document.activeElement).toBe(b.element);
  });
});
