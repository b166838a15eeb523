import type { ReviewRun } from "../../bridge/code-review";
import { isFatalAiFailure } from "../ai/background-ai-runner";
import type { RunState } from "./code-review-runner";

/** One open board item as the automatic review walks it. */
export interface AutomaticReviewItem {
  id: string;
  /** Changes whenever the pull request does; a failed review waits for the next change. */
  updatedAtIso: string;
}

export interface AutomaticReviewInputs {
  enabled: boolean;
  items: AutomaticReviewItem[];
  githubSearchQuery: string;
}

export interface AutomaticReviewDependencies {
  inputs: () => AutomaticReviewInputs;
  listReviews: (pullRequestId: string, githubSearchQuery: string) => Promise<ReviewRun[]>;
  startReview: (pullRequestId: string, githubSearchQuery: string) => Promise<ReviewRun>;
  runState: (pullRequestId: string) => RunState;
  invalidateReviews: (pullRequestId: string) => Promise<void>;
}

const failureLimit = 3;

/**
 * Reviews the open pull requests of the board that have no current review, one at
 * a time. A trigger during a pass asks it to stop before its next item and run
 * once more. A pull request whose automatic review failed is skipped until it
 * changes or the user's own run replaces the failure, so a few failing pull
 * requests at the top cannot starve the rest of the board.
 */
export class AutomaticReviewRunner {
  private running: Promise<void> | null = null;
  private again = false;
  private readonly failed = new Map<string, string>();

  constructor(private readonly dependencies: AutomaticReviewDependencies) {}

  /** Starts a pass, or asks the running one to end early and be followed by another. Resolves when idle. */
  trigger(): Promise<void> {
    if (this.running !== null) {
      this.again = true;
      return this.running;
    }
    this.running = (async () => {
      try {
        do {
          this.again = false;
          await this.pass();
        } while (this.stopRequested());
      } finally {
        this.running = null;
      }
    })();
    return this.running;
  }

  private stopRequested(): boolean {
    return this.again;
  }

  private async pass(): Promise<void> {
    let failures = 0;
    const { items } = this.dependencies.inputs();
    for (const item of items) {
      const inputs = this.dependencies.inputs();
      if (this.stopRequested() || !inputs.enabled) return;
      const query = inputs.githubSearchQuery;
      const failedAt = this.failed.get(item.id);
      if (failedAt !== undefined) {
        if (failedAt === item.updatedAtIso && this.dependencies.runState(item.id).kind === "error") continue;
        this.failed.delete(item.id);
      }
      let runs: ReviewRun[];
      try {
        runs = await this.dependencies.listReviews(item.id, query);
      } catch {
        continue;
      }
      if (runs.some((run) => !run.isStale)) continue;
      try {
        await this.dependencies.startReview(item.id, query);
        failures = 0;
      } catch (failure) {
        this.failed.set(item.id, item.updatedAtIso);
        failures += 1;
        const message = failure instanceof Error ? failure.message : String(failure);
        if (isFatalAiFailure(message) || failures >= failureLimit) return;
      } finally {
        await this.dependencies.invalidateReviews(item.id);
      }
    }
  }
}
