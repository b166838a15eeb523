import type { BoardDigest } from "../../bridge/board";

/** How a pass is asked for: briefs are included unless `includeBriefs` is false. */
export interface AiRunOptions {
  forceDashboard?: boolean;
  includeBriefs?: boolean;
}

export type AiProgress =
  | { kind: "idle" }
  | { kind: "dashboard" }
  | { kind: "brief"; index: number; total: number }
  | { kind: "error"; message: string };

export interface AiFreshness {
  dashboardStale: boolean;
  stalePrBriefIds: string[];
}

/** What a pass reads and calls; the React controller supplies the live values. */
export interface BackgroundAiDeps {
  /** The current digest; undefined while the board has not loaded. */
  readDigest: () => BoardDigest | undefined;
  isAiActive: () => boolean;
  /** The "Pull request detail" preview, which gates briefs. */
  isBriefPreviewOn: () => boolean;
  getFreshness: (digest: BoardDigest) => Promise<AiFreshness>;
  generateDashboard: (digest: BoardDigest, force: boolean) => Promise<unknown>;
  generateBrief: (pullRequestId: string) => Promise<unknown>;
  invalidate: (keyPrefix: readonly unknown[]) => Promise<unknown>;
  setProgress: (progress: AiProgress) => void;
}

export const backgroundErrorText = "Background updates paused after an error; the next sync retries.";

const fatalPatterns = [
  "codex is not signed in",
  "usage limit is reached",
  "codex cli is too old",
  "openrouter rejected the api key",
  "insufficient credits",
  "rate limit reached",
];

/** Failures no retry fixes until the user acts: the pass ends at once. */
export function isFatalAiFailure(message: string): boolean {
  const lower = message.toLowerCase();
  return fatalPatterns.some((pattern) => lower.includes(pattern));
}

/** The text shown for the progress; empty while idle. An error names its cause after the sentence. */
export function backgroundProgressText(progress: AiProgress): string {
  switch (progress.kind) {
    case "idle":
      return "";
    case "dashboard":
      return "Updating the dashboard in the background...";
    case "brief":
      return `Updating briefs ${String(progress.index)} of ${String(progress.total)} in the background...`;
    case "error":
      return progress.message === "" ? backgroundErrorText : `${backgroundErrorText} ${progress.message}`;
  }
}

/** Triggers met during a run become one: forced if any forced, without briefs if any excluded them. */
export function mergeRunOptions(left: AiRunOptions | null, right: AiRunOptions): AiRunOptions {
  if (left === null) return { ...right };
  return {
    forceDashboard: left.forceDashboard === true || right.forceDashboard === true,
    includeBriefs: left.includeBriefs !== false && right.includeBriefs !== false,
  };
}

function messageOf(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  return typeof failure === "string" ? failure : "";
}

type PassOutcome = "completed" | "stopped" | "aborted";

const briefFailureLimit = 3;

/**
 * Keeps the AI dashboard and the existing briefs current, one pass at a time.
 * A trigger during a run asks the pass to stop at its next brief and one more
 * pass to run with the merged options; a pass that aborts runs no further pass,
 * and the options that arrived meanwhile wait for the next trigger.
 */
export class BackgroundAiRunner {
  private running: Promise<void> | null = null;
  private pending: AiRunOptions | null = null;

  constructor(private readonly deps: BackgroundAiDeps) {}

  get isRunning(): boolean {
    return this.running !== null;
  }

  /** The merged options waiting for a pass (kept after an abort). */
  get waitingOptions(): AiRunOptions | null {
    return this.pending === null ? null : { ...this.pending };
  }

  /** Resolves when the run this trigger joined or started has ended. */
  trigger(options: AiRunOptions = {}): Promise<void> {
    this.pending = mergeRunOptions(this.pending, options);
    if (this.running !== null) return this.running;
    this.running = this.run().finally(() => {
      this.running = null;
    });
    return this.running;
  }

  private async run(): Promise<void> {
    while (this.pending !== null) {
      const options = this.pending;
      this.pending = null;
      const outcome = await this.pass(options);
      if (outcome === "aborted") return;
    }
    this.deps.setProgress({ kind: "idle" });
  }

  private fail(failure: unknown): PassOutcome {
    this.deps.setProgress({ kind: "error", message: messageOf(failure) });
    return "aborted";
  }

  private async pass(options: AiRunOptions): Promise<PassOutcome> {
    const { deps } = this;
    const force = options.forceDashboard === true;
    const briefs = options.includeBriefs !== false;
    const digest = deps.readDigest();

    let freshness: AiFreshness = { dashboardStale: false, stalePrBriefIds: [] };
    if (force && !briefs) {
      freshness = { dashboardStale: true, stalePrBriefIds: [] };
    } else if (digest !== undefined) {
      try {
        freshness = await deps.getFreshness(digest);
      } catch (failure) {
        return this.fail(failure);
      }
    }

    if (digest !== undefined && (force || freshness.dashboardStale)) {
      deps.setProgress({ kind: "dashboard" });
      try {
        await deps.generateDashboard(digest, force);
      } catch (failure) {
        return this.fail(failure);
      }
      // The board applies the fresh turn verdicts, the dashboard query its new answer.
      await Promise.all([deps.invalidate(["ai-dashboard"]), deps.invalidate(["board"])]);
    }

    if (!briefs || !deps.isBriefPreviewOn() || digest === undefined) return "completed";

    const stale = new Set(freshness.stalePrBriefIds);
    const walk = digest.items.map((item) => item.id).filter((id) => stale.has(id));
    let failures = 0;
    for (const [position, id] of walk.entries()) {
      if (this.pending !== null || !deps.isBriefPreviewOn() || !deps.isAiActive()) return "stopped";
      try {
        const again = await deps.getFreshness(deps.readDigest() ?? digest);
        if (!again.stalePrBriefIds.includes(id)) continue;
        deps.setProgress({ kind: "brief", index: position + 1, total: walk.length });
        await deps.generateBrief(id);
        await deps.invalidate(["ai-pr-brief", id]);
        failures = 0;
      } catch (failure) {
        failures += 1;
        if (isFatalAiFailure(messageOf(failure)) || failures >= briefFailureLimit) return this.fail(failure);
      }
    }
    return "completed";
  }
}
