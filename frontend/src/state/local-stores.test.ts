import { describe, expect, it, vi } from "vitest";
import { createLocalStore } from "./local-store";
import { boardFilterQueryCodec, previewFeaturesCodec, runInBackgroundCodec } from "./local-stores";

function memoryStorage(initial: Record<string, string> = {}) {
  const values = new Map(Object.entries(initial));
  return {
    getItem: vi.fn((key: string) => values.get(key) ?? null),
    setItem: vi.fn((key: string, value: string) => {
      values.set(key, value);
    }),
    values,
  };
}

const all = (value: boolean) => ({
  pullRequestDetail: value,
  codeReviewDetail: value,
  automaticCodeReview: value,
  boardChat: value,
});

describe("preview features", () => {
  it.each([
    ["missing", null, all(false)],
    ["unreadable JSON", "{nope", all(false)],
    ["not a record", "[true]", all(false)],
    ["all on", JSON.stringify(all(true)), all(true)],
    [
      "dependents without the detail screen",
      JSON.stringify({ ...all(true), pullRequestDetail: false }),
      { ...all(false), boardChat: true },
    ],
    [
      "background reviews without the code-review tab",
      JSON.stringify({ pullRequestDetail: true, codeReviewDetail: false, automaticCodeReview: true }),
      { ...all(false), pullRequestDetail: true },
    ],
    ["non-boolean fields", JSON.stringify({ pullRequestDetail: "true", boardChat: 1 }), all(false)],
  ])("reads %s as normalised", (_case, stored, expected) => {
    expect(previewFeaturesCodec.read(stored)).toEqual(expected);
  });

  it("stores the whole normalised record when one switch changes", () => {
    const storage = memoryStorage({ [previewFeaturesCodec.key]: JSON.stringify({ codeReviewDetail: true, boardChat: true }) });
    const store = createLocalStore(previewFeaturesCodec, storage as unknown as Storage);
    store.set({ ...store.get(), pullRequestDetail: true });
    expect(JSON.parse(storage.values.get(previewFeaturesCodec.key) ?? "")).toEqual({
      pullRequestDetail: true,
      codeReviewDetail: false,
      automaticCodeReview: false,
      boardChat: true,
    });
  });
});

describe("run in background", () => {
  it.each([
    [null, true],
    ["true", true],
    ["false", false],
    ["FALSE", true],
    ["0", true],
  ])("reads %j as %j", (stored, expected) => {
    expect(runInBackgroundCodec.read(stored)).toBe(expected);
  });
});

describe("local stores", () => {
  it("write only on a real change and tell subscribers at once", () => {
    const storage = memoryStorage();
    const store = createLocalStore(runInBackgroundCodec, storage as unknown as Storage);
    const listener = vi.fn();
    store.subscribe(listener);

    store.set(false);
    store.set(false);
    expect(storage.setItem).toHaveBeenCalledExactlyOnceWith(runInBackgroundCodec.key, "false");
    expect(listener).toHaveBeenCalledTimes(1);
    expect(store.get()).toBe(false);
  });

  it("store the board filter trimmed, and nothing when only spaces differ", () => {
    const storage = memoryStorage({ [boardFilterQueryCodec.key]: "is:open" });
    const store = createLocalStore(boardFilterQueryCodec, storage as unknown as Storage);
    store.set("  is:open  ");
    expect(storage.setItem).not.toHaveBeenCalled();
    store.set(" is:open label:bug ");
    expect(store.get()).toBe("is:open label:bug");
    expect(storage.values.get(boardFilterQueryCodec.key)).toBe("is:open label:bug");
  });

  it("work without any storage", () => {
    const store = createLocalStore(boardFilterQueryCodec, undefined);
    store.set("is:open");
    expect(store.get()).toBe("is:open");
  });
});
