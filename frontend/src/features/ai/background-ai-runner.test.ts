import { describe, expect, it } from "vitest";
import type { BoardDigest } from "../../bridge/board";
import {
  BackgroundAiRunner,
  backgroundProgressText,
  isFatalAiFailure,
  mergeRunOptions,
  type AiFreshness,
  type AiProgress,
  type BackgroundAiDeps,
} from "./background-ai-runner";

function digestOf(ids: string[]): BoardDigest {
  return {
    metrics: {
      openReviewCount: ids.length,
      repositoryCount: 1,
      yourMoveCount: 0,
      waitingOnAuthorCount: 0,
      stalledCount: 0,
      activeSinceLastVisitCount: 0,
      omittedCount: 0,
    },
    items: ids.map((id) => ({ id }) as BoardDigest["items"][number]),
  };
}

/** A promise settled from outside, so a test decides when a call ends. */
function latch<T = unknown>() {
  let resolve: (value: T) => void = () => undefined;
  let reject: (failure: unknown) => void = () => undefined;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

/** Lets every settled promise's continuations run. */
async function settle() {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
}

function fakeDeps(overrides: Partial<BackgroundAiDeps> & { stale?: string[]; dashboardStale?: boolean } = {}) {
  const log: string[] = [];
  const progress: AiProgress[] = [];
  let stale = new Set(overrides.stale ?? []);
  const deps: BackgroundAiDeps = {
    readDigest: () => digestOf(["a", "b", "c", "d", "e"]),
    isAiActive: () => true,
    isBriefPreviewOn: () => true,
    getFreshness: (): Promise<AiFreshness> =>
      Promise.resolve({ dashboardStale: overrides.dashboardStale ?? false, stalePrBriefIds: [...stale] }),
    generateDashboard: (_digest, force) => {
      log.push(`dashboard force=${String(force)}`);
      return Promise.resolve();
    },
    generateBrief: (id) => {
      log.push(`brief ${id}`);
      stale.delete(id);
      return Promise.resolve();
    },
    invalidate: (key) => {
      log.push(`invalidate ${key.join("/")}`);
      return Promise.resolve();
    },
    setProgress: (value) => progress.push(value),
    ...overrides,
  };
  return {
    deps,
    log,
    progress,
    setStale: (ids: string[]) => {
      stale = new Set(ids);
    },
  };
}

describe("background AI texts", () => {
  it.each<[AiProgress, string]>([
    [{ kind: "idle" }, ""],
    [{ kind: "dashboard" }, "Updating the dashboard in the background..."],
    [{ kind: "brief", index: 2, total: 5 }, "Updating briefs 2 of 5 in the background..."],
    [
      { kind: "error", message: "OpenRouter rejected the API key." },
      "Background updates paused after an error; the next sync retries. OpenRouter rejected the API key.",
    ],
  ])("%o reads %s", (progress, text) => {
    expect(backgroundProgressText(progress)).toBe(text);
  });

  it.each([
    ["Codex is not signed in. Run codex login.", true],
    ["The usage limit is reached for today.", true],
    ["OPENROUTER REJECTED THE API KEY", true],
    ["Insufficient credits on the account.", true],
    ["Rate limit reached; try later.", true],
    ["The Codex CLI is too old.", true],
    ["The model response was missing the brief.", false],
  ])("%s is fatal: %s", (message, fatal) => {
    expect(isFatalAiFailure(message)).toBe(fatal);
  });

  it("merges force by any and briefs by all", () => {
    expect(mergeRunOptions(null, {})).toEqual({});
    expect(mergeRunOptions({ forceDashboard: true }, { includeBriefs: false })).toEqual({
      forceDashboard: true,
      includeBriefs: false,
    });
    expect(mergeRunOptions({ includeBriefs: true }, {})).toEqual({ forceDashboard: false, includeBriefs: true });
  });
});

describe("BackgroundAiRunner", () => {
  it("regenerates a stale dashboard, invalidates the dashboard and the board, then walks stale briefs", async () => {
    const { deps, log, progress } = fakeDeps({ dashboardStale: true, stale: ["c", "a"] });
    await new BackgroundAiRunner(deps).trigger();
    expect(log).toEqual([
      "dashboard force=false",
      "invalidate ai-dashboard",
      "invalidate board",
      "brief a",
      "invalidate ai-pr-brief/a",
      "brief c",
      "invalidate ai-pr-brief/c",
    ]);
    expect(progress).toEqual([
      { kind: "dashboard" },
      { kind: "brief", index: 1, total: 2 },
      { kind: "brief", index: 2, total: 2 },
      { kind: "idle" },
    ]);
  });

  it("a forced dashboard without briefs asks no freshness", async () => {
    let asked = 0;
    const { deps, log } = fakeDeps({
      getFreshness: () => {
        asked += 1;
        return Promise.resolve({ dashboardStale: false, stalePrBriefIds: ["a"] });
      },
    });
    await new BackgroundAiRunner(deps).trigger({ forceDashboard: true, includeBriefs: false });
    expect(asked).toBe(0);
    expect(log).toEqual(["dashboard force=true", "invalidate ai-dashboard", "invalidate board"]);
  });

  it("a trigger during brief 2 of 5 stops before brief 3 and runs once more with merged options", async () => {
    const held = latch();
    const { deps, log, progress, setStale } = fakeDeps({ stale: ["a", "b", "c", "d", "e"] });
    const plain = deps.generateBrief;
    deps.generateBrief = async (id) => {
      if (id === "b") await held.promise;
      return plain(id);
    };
    const runner = new BackgroundAiRunner(deps);
    const first = runner.trigger();
    await settle();
    expect(progress.at(-1)).toEqual({ kind: "brief", index: 2, total: 5 });

    const second = runner.trigger({ forceDashboard: true, includeBriefs: false });
    expect(runner.waitingOptions).toEqual({ forceDashboard: true, includeBriefs: false });
    const third = runner.trigger({});
    expect(runner.waitingOptions).toEqual({ forceDashboard: true, includeBriefs: false });
    setStale(["c", "d", "e"]);
    held.resolve(undefined);
    await Promise.all([first, second, third]);

    expect(log).toEqual([
      "brief a",
      "invalidate ai-pr-brief/a",
      "brief b",
      "invalidate ai-pr-brief/b",
      // The merged pass: forced, briefs excluded.
      "dashboard force=true",
      "invalidate ai-dashboard",
      "invalidate board",
    ]);
    expect(progress.at(-1)).toEqual({ kind: "idle" });
  });

  it("three failed briefs in a row end the pass with the error and its message", async () => {
    const { deps, log, progress } = fakeDeps({
      stale: ["a", "b", "c", "d"],
      generateBrief: (id) => {
        log.push(`brief ${id}`);
        return Promise.reject(new Error(`Brief ${id} failed.`));
      },
    });
    await new BackgroundAiRunner(deps).trigger();
    expect(log).toEqual(["brief a", "brief b", "brief c"]);
    expect(progress.at(-1)).toEqual({ kind: "error", message: "Brief c failed." });
  });

  it("a success resets the count of failures", async () => {
    const { deps, log, progress } = fakeDeps({
      stale: ["a", "b", "c", "d", "e"],
      generateBrief: (id) => {
        log.push(`brief ${id}`);
        return id === "c" ? Promise.resolve() : Promise.reject(new Error("no"));
      },
    });
    await new BackgroundAiRunner(deps).trigger();
    expect(log).toEqual(["brief a", "brief b", "brief c", "invalidate ai-pr-brief/c", "brief d", "brief e"]);
    expect(progress.at(-1)).toEqual({ kind: "idle" });
  });

  it("a fatal failure ends the pass at once; the options that arrived meanwhile wait for the next trigger", async () => {
    const held = latch();
    const { deps, log, progress } = fakeDeps({
      stale: ["a", "b"],
      generateBrief: async (id) => {
        log.push(`brief ${id}`);
        await held.promise;
        throw new Error("OpenRouter rejected the API key.");
      },
    });
    const runner = new BackgroundAiRunner(deps);
    const run = runner.trigger();
    await settle();
    void runner.trigger({ forceDashboard: true });
    held.resolve(undefined);
    await run;
    expect(log).toEqual(["brief a"]);
    expect(progress.at(-1)).toEqual({ kind: "error", message: "OpenRouter rejected the API key." });
    expect(runner.isRunning).toBe(false);
    expect(runner.waitingOptions).toEqual({ forceDashboard: true });

    // The next trigger runs with them merged in.
    deps.generateBrief = () => Promise.resolve();
    await runner.trigger({ includeBriefs: false });
    expect(log.at(-3)).toBe("dashboard force=true");
  });

  it("a failed dashboard generation aborts before any brief", async () => {
    const { deps, log, progress } = fakeDeps({
      dashboardStale: true,
      stale: ["a"],
      generateDashboard: () => Promise.reject(new Error("The model response was missing the Start here headline.")),
    });
    await new BackgroundAiRunner(deps).trigger();
    expect(log).toEqual([]);
    expect(progress).toEqual([
      { kind: "dashboard" },
      { kind: "error", message: "The model response was missing the Start here headline." },
    ]);
  });

  it("the brief walk stops when AI turns off or the preview switch goes off, and skips briefs no longer stale", async () => {
    let active = true;
    const { deps, log, setStale } = fakeDeps({ stale: ["a", "b", "c", "d"], isAiActive: () => active });
    const plain = deps.generateBrief;
    deps.generateBrief = async (id) => {
      await plain(id);
      if (id === "a") setStale(["c", "d"]);
      if (id === "c") active = false;
    };
    await new BackgroundAiRunner(deps).trigger();
    expect(log).toEqual(["brief a", "invalidate ai-pr-brief/a", "brief c", "invalidate ai-pr-brief/c"]);

    const off = fakeDeps({ stale: ["a"], isBriefPreviewOn: () => false });
    await new BackgroundAiRunner(off.deps).trigger();
    expect(off.log).toEqual([]);
  });
});
