import { generateDesktopAiReview, type ReviewRun } from "../../bridge/code-review";

export type RunState =
  | { kind: "idle"; completedAt?: string }
  | { kind: "running"; startedAt: string }
  | { kind: "error"; message: string; failedAt: string };

/** Starts local code reviews, one per pull request at a time, and publishes each one's run state. */
export interface CodeReviewRunner {
  start(pullRequestId: string, githubSearchQuery: string): Promise<ReviewRun>;
  getRunState(pullRequestId: string): RunState;
  subscribe(listener: () => void): () => void;
}

export const codeReviewRunnerKey = Symbol.for("quorvane.code-review-runner");
export const runnerNotAvailableMessage = "Code review runner is not available.";

const idle: RunState = { kind: "idle" };

export function createCodeReviewRunner(
  generate: (pullRequestId: string, githubSearchQuery: string) => Promise<ReviewRun> = generateDesktopAiReview,
  now: () => Date = () => new Date(),
): CodeReviewRunner {
  const states = new Map<string, RunState>();
  const inFlight = new Map<string, Promise<ReviewRun>>();
  const listeners = new Set<() => void>();
  const publish = (pullRequestId: string, state: RunState) => {
    states.set(pullRequestId, state);
    for (const listener of [...listeners]) listener();
  };
  return {
    start(pullRequestId, githubSearchQuery) {
      const pending = inFlight.get(pullRequestId);
      if (pending !== undefined) return pending;
      publish(pullRequestId, { kind: "running", startedAt: now().toISOString() });
      const run = (async () => {
        try {
          const result = await generate(pullRequestId, githubSearchQuery);
          publish(pullRequestId, { kind: "idle", completedAt: now().toISOString() });
          return result;
        } catch (failure) {
          const message = failure instanceof Error ? failure.message : String(failure);
          publish(pullRequestId, { kind: "error", message, failedAt: now().toISOString() });
          throw failure;
        } finally {
          inFlight.delete(pullRequestId);
        }
      })();
      inFlight.set(pullRequestId, run);
      return run;
    },
    getRunState: (pullRequestId) => states.get(pullRequestId) ?? idle,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

/**
 * The one runner of this front end. Kept on the global object under a symbol so
 * a screen module reloaded during development finds the runs already going.
 */
export function appCodeReviewRunner(): CodeReviewRunner {
  const holder = globalThis as unknown as Record<symbol, CodeReviewRunner | undefined>;
  let runner = holder[codeReviewRunnerKey];
  if (runner === undefined) {
    runner = createCodeReviewRunner();
    holder[codeReviewRunnerKey] = runner;
  }
  return runner;
}
