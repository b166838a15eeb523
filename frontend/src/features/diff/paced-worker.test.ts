import { describe, expect, it, vi } from "vitest";
import type { DrawQueue } from "./draw-queue";
import { pacedWorker } from "./paced-worker";

describe("paced highlighting worker", () => {
  it("hands each answer to its listeners only when the draw queue gives it a frame, and errors at once", () => {
    const redraws: (() => void)[] = [];
    const queue: DrawQueue = { add: () => () => undefined, addRedraw: (redraw) => redraws.push(redraw) };
    const worker = pacedWorker(new EventTarget() as Worker, queue);
    const heard: unknown[] = [];
    const listener = vi.fn((event: MessageEvent) => heard.push(["function", event.data]));
    worker.addEventListener("message", listener);
    worker.addEventListener("message", { handleEvent: (event: Event) => heard.push(["object", (event as MessageEvent).data]) });
    worker.addEventListener("error", () => heard.push("error"));

    worker.dispatchEvent(new MessageEvent("message", { data: 1 }));
    worker.dispatchEvent(new MessageEvent("message", { data: 2 }));
    worker.dispatchEvent(new Event("error"));
    expect(heard).toEqual(["error"]);

    for (const redraw of redraws.splice(0)) redraw();
    expect(heard).toEqual(["error", ["function", 1], ["object", 1], ["function", 2], ["object", 2]]);
    expect(listener.mock.contexts[0]).toBe(worker);
  });
});
