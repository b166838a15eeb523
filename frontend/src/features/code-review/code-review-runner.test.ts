import { describe, expect, it, vi } from "vitest";
import type { ReviewRun } from "../../bridge/code-review";
import { appCodeReviewRunner, codeReviewRunnerKey, createCodeReviewRunner, type RunState } from "./code-review-runner";
import { reviewerDisplayName } from "./reviewer-name";
import { deferred } from "../../test/deferred";

const run = (isStale = false): ReviewRun => ({
  reviewer: "codex",
  model: "gpt-5.5",
  effort: "high",
  headSha: "h",
  promptVersion: 8,
  generatedAt: "2026-01-01T00:00:00Z",
  content: { overallCorrectness: "correct", overallExplanation: "ok", overallConfidence: 0.5, findings: [] },
  staleReason: isStale ? "code_changed" : null,
  isStale,
});

describe("code-review runner", () => {
  it("joins a run in flight, publishes states and forgets the run afterwards", async () => {
    const pending = [deferred<ReviewRun>(), deferred<ReviewRun>()];
    let call = 0;
    const at = (index: number) => {
      const entry = pending[index];
      if (entry === undefined) throw new Error("no such run");
      return entry;
    };
    const generate = vi.fn(() => at(call++).promise);
    let tick = 0;
    const runner = createCodeReviewRunner(generate, () => new Date(Date.UTC(2026, 0, 1, 0, 0, tick++)));
    const seen: RunState[] = [];
    const stop = runner.subscribe(() => seen.push(runner.getRunState("a")));
    expect(runner.getRunState("a")).toEqual({ kind: "idle" });

    const first = runner.start("a", "q");
    const second = runner.start("a", "q");
    expect(second).toBe(first);
    expect(generate).toHaveBeenCalledTimes(1);
    expect(runner.getRunState("a")).toEqual({ kind: "running", startedAt: "2026-01-01T00:00:00.000Z" });
    at(0).resolve(run());
    await expect(first).resolves.toEqual(run());
    expect(runner.getRunState("a")).toEqual({ kind: "idle", completedAt: "2026-01-01T00:00:01.000Z" });

    const third = runner.start("a", "q");
    expect(generate).toHaveBeenCalledTimes(2);
    at(1).reject(new Error("Codex is not signed in."));
    await expect(third).rejects.toThrow("Codex is not signed in.");
    expect(runner.getRunState("a")).toEqual({
      kind: "error",
      message: "Codex is not signed in.",
      failedAt: "2026-01-01T00:00:03.000Z",
    });
    expect(seen.map((state) => state.kind)).toEqual(["running", "idle", "running", "error"]);
    stop();
  });

  it("is one object per front end under its global key", () => {
    expect(appCodeReviewRunner()).toBe(appCodeReviewRunner());
    expect((globalThis as unknown as Record<symbol, unknown>)[codeReviewRunnerKey]).toBe(appCodeReviewRunner());
    expect(codeReviewRunnerKey).toBe(Symbol.for("quorvane.code-review-runner"));
  });
});

describe("reviewerDisplayName", () => {
  it.each([
    ["codex", "Codex"],
    ["CODEX", "Codex"],
    ["my_local-reviewer", "My Local Reviewer"],
    ["deep  review", "Deep Review"],
    ["", "Code review AI"],
    [null, "Code review AI"],
  ])("%s → %s", (reviewer, name) => {
    expect(reviewerDisplayName(reviewer)).toBe(name);
  });
});
