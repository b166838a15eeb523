import { describe, expect, it, vi } from "vitest";
import type { ReviewRun } from "../../bridge/code-review";
import { isFatalAiFailure } from "../ai/background-ai-runner";
import { AutomaticReviewRunner, type AutomaticReviewInputs } from "./automatic-review";
import { appCodeReviewRunner, codeReviewRunnerKey, createCodeReviewRunner, type RunState } from "./code-review-runner";
import { reviewerDisplayName } from "./reviewer-name";

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (failure: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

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

describe("automatic review", () => {
  function setup(runs: Record<string, ReviewRun[]>, failing: Record<string, string> = {}) {
    const inputs: AutomaticReviewInputs = {
      enabled: true,
      items: ["a", "b", "c", "d"].map((id) => ({ id, updatedAtIso: "t1" })),
      githubSearchQuery: "q",
    };
    const started: string[] = [];
    const states = new Map<string, RunState>();
    const runner = new AutomaticReviewRunner({
      inputs: () => inputs,
      listReviews: (id) => Promise.resolve(runs[id] ?? []),
      startReview: (id) => {
        started.push(id);
        const message = failing[id];
        if (message !== undefined) {
          states.set(id, { kind: "error", message, failedAt: "x" });
          return Promise.reject(new Error(message));
        }
        return Promise.resolve(run());
      },
      runState: (id) => states.get(id) ?? { kind: "idle" },
      invalidateReviews: () => Promise.resolve(),
    });
    return { inputs, started, runner, states };
  }

  it("reviews only pull requests without a current review", async () => {
    const { runner, started } = setup({ a: [run(false)], b: [run(true)] });
    await runner.trigger();
    expect(started).toEqual(["b", "c", "d"]);
  });

  it("ends the pass after three failures in a row, or at once on a fatal one", async () => {
    const three = setup({}, { a: "boom", b: "boom", c: "boom" });
    await three.runner.trigger();
    expect(three.started).toEqual(["a", "b", "c"]);
    const fatal = setup({}, { a: "Codex is not signed in. Run codex login." });
    await fatal.runner.trigger();
    expect(fatal.started).toEqual(["a"]);
    expect(isFatalAiFailure("The usage limit is reached for now")).toBe(true);
    expect(isFatalAiFailure("Something else")).toBe(false);
  });

  it("skips a failed pull request until it changes or the user's run replaces the failure", async () => {
    const { runner, started, inputs, states } = setup({}, { a: "boom" });
    await runner.trigger();
    expect(started).toEqual(["a", "b", "c", "d"]);
    started.length = 0;
    await runner.trigger();
    expect(started).toEqual(["b", "c", "d"]);
    started.length = 0;
    states.set("a", { kind: "idle", completedAt: "y" });
    await runner.trigger();
    expect(started[0]).toBe("a");
    started.length = 0;
    await runner.trigger();
    expect(started[0]).toBe("b");
    started.length = 0;
    inputs.items = inputs.items.map((item) => (item.id === "a" ? { ...item, updatedAtIso: "t2" } : item));
    await runner.trigger();
    expect(started[0]).toBe("a");
  });

  it("a trigger during a pass stops it before its next item and runs once more", async () => {
    const hold = deferred<ReviewRun>();
    const started: string[] = [];
    let first = true;
    const runner = new AutomaticReviewRunner({
      inputs: () => ({ enabled: true, items: [{ id: "a", updatedAtIso: "t" }, { id: "b", updatedAtIso: "t" }], githubSearchQuery: "" }),
      listReviews: () => Promise.resolve(started.length >= 2 ? [run()] : []),
      startReview: (id) => {
        started.push(id);
        if (first) {
          first = false;
          return hold.promise;
        }
        return Promise.resolve(run());
      },
      runState: () => ({ kind: "idle" }),
      invalidateReviews: () => Promise.resolve(),
    });
    const pass = runner.trigger();
    await Promise.resolve();
    await Promise.resolve();
    const again = runner.trigger();
    expect(again).toBe(pass);
    hold.resolve(run());
    await pass;
    // The first pass stopped after "a"; the second reviewed "a" again (its list
    // was still empty) and then found "b" reviewed.
    expect(started).toEqual(["a", "a"]);
  });

  it("does nothing while switched off", async () => {
    const { runner, started, inputs } = setup({});
    inputs.enabled = false;
    await runner.trigger();
    expect(started).toEqual([]);
  });
});
