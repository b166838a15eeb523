import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PullRequestDiff, ReviewRun } from "../../bridge/code-review";
import { pool } from "../../test/fake-worker-pool";
import { DiffRendererWarmUp, DiffViewer } from "./diff-viewer";
import { viewerLayout } from "./viewer-layout";

vi.mock("@pierre/diffs/react", () => import("../../test/fake-diff-renderer"));
vi.mock("@pierre/diffs/worker/worker.js?worker", () => ({ default: vi.fn() }));

// An observer the test moves by hand: which elements are within its margin.
class FakeObserver {
  static all: FakeObserver[] = [];
  readonly elements: Element[] = [];
  constructor(
    readonly callback: IntersectionObserverCallback,
    readonly options: IntersectionObserverInit = {},
  ) {
    FakeObserver.all.push(this);
  }
  observe(element: Element) {
    this.elements.push(element);
  }
  disconnect() {
    FakeObserver.all = FakeObserver.all.filter((observer) => observer !== this);
  }
  unobserve(element: Element) {
    this.elements.splice(this.elements.indexOf(element), 1);
  }
  takeRecords() {
    return [];
  }
}

// The element that holds a file's place (drawn or not).
function placeOf(path: string): HTMLElement {
  const place = screen.getByRole("region", { name: path }).querySelector<HTMLElement>("div > div");
  if (place === null) throw new Error(`no place for ${path}`);
  return place;
}

// Frames run by hand: the viewer draws one section per frame, and keeps
// asking for frames while a section waits for its colours.
let frames: FrameRequestCallback[] = [];
function runFrames() {
  for (let round = 0; round < 100 && frames.length > 0; round++) {
    const due = frames;
    frames = [];
    for (const frame of due) frame(0);
  }
}

// Tells every observer of one margin whether the file's place is within it,
// then lets the frames run that draw what came near.
function setIntersecting(margin: "near" | "far", path: string, intersecting: boolean) {
  const place = placeOf(path);
  const wanted = margin === "near" ? "1200px 0px" : "4800px 0px";
  act(() => {
    for (const observer of FakeObserver.all.filter((candidate) => candidate.options.rootMargin === wanted))
      if (observer.elements.includes(place))
        observer.callback([{ isIntersecting: intersecting, target: place } as unknown as IntersectionObserverEntry], observer as unknown as IntersectionObserver);
    runFrames();
  });
}

const patchOf = (rows: number) => `@@ -1,${String(rows)} +1,${String(rows)} @@\n${Array.from({ length: rows }, (_, i) => ` line ${String(i + 1)}`).join("\n")}`;
const diff: PullRequestDiff = {
  headSha: "a".repeat(40),
  files: [
    { path: "a.txt", status: "modified", additions: 0, deletions: 0, patch: patchOf(3) },
    { path: "b.txt", status: "modified", additions: 0, deletions: 0, patch: patchOf(10) },
    { path: "c.txt", status: "modified", additions: 0, deletions: 0, patch: patchOf(3) },
  ],
  reviewThreads: [],
};
const run: ReviewRun = {
  reviewer: "codex",
  model: "m",
  effort: "low",
  headSha: "a".repeat(40),
  promptVersion: 1,
  generatedAt: "2026-01-01T00:00:00Z",
  staleReason: null,
  isStale: false,
  content: {
    overallCorrectness: "correct",
    overallExplanation: "x",
    overallConfidence: 0.5,
    findings: [
      {
        title: "Near finding",
        body: "In the first file.",
        priority: "low",
        confidence: 0.5,
        category: "other",
        location: { filePath: "a.txt", lineStart: 1, lineEnd: 1, side: "new" },
      },
      {
        title: "Far finding",
        body: "In the last file.",
        priority: "low",
        confidence: 0.5,
        category: "other",
        location: { filePath: "c.txt", lineStart: 2, lineEnd: 2, side: "new" },
      },
    ],
  },
};

const drawn = () => screen.queryAllByTestId("patch").map((patch) => patch.closest("section")?.getAttribute("aria-label"));

describe("diff viewer with an observer", () => {
  const scrollIntoView = vi.fn();
  beforeEach(() => {
    FakeObserver.all = [];
    vi.stubGlobal("IntersectionObserver", FakeObserver);
    frames = [];
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
    Element.prototype.scrollIntoView = scrollIntoView;
    scrollIntoView.mockClear();
  });
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it("draws a file only near the view, drops it when far, and keeps its drawn height as the place", () => {
    render(
      <div data-testid="scroller" style={{ overflowY: "auto" }}>
        <DiffViewer diff={diff} run={undefined} />
      </div>,
    );
    expect(drawn()).toEqual([]);
    // Margins count from the box that scrolls: watched from the window, the box would clip them away.
    const roots = new Set(FakeObserver.all.map((observer) => observer.options.root));
    expect([...roots]).toEqual([screen.getByTestId("scroller")]);
    // Before it is drawn, a file holds the place of its rows: header and 11 rows of 20 px.
    const place = placeOf("b.txt");
    expect(place.style.height).toBe(`${String(44 + 11 * 20)}px`);

    setIntersecting("near", "b.txt", true);
    expect(drawn()).toEqual(["b.txt"]);
    expect(place.style.height).toBe("");

    // Leaving the near margin alone keeps it; only beyond the far one is it dropped.
    setIntersecting("near", "b.txt", false);
    expect(drawn()).toEqual(["b.txt"]);
    vi.spyOn(place, "getBoundingClientRect").mockReturnValue({ height: 321 } as DOMRect);
    setIntersecting("far", "b.txt", false);
    expect(drawn()).toEqual([]);
    expect(place.style.height).toBe("321px");
  });

  it("draws a file near but outside the view once the workers have its colours, not plain first, unless they are behind", async () => {
    let colour: () => void = () => undefined;
    let queuedTasks = 0;
    const primed: string[] = [];
    pool.current = {
      primeDiffHighlightCache: (fileDiff) => {
        primed.push(fileDiff.name);
        return new Promise<void>((done) => {
          colour = done;
        });
      },
      getDiffResultCache: () => undefined,
      getStats: () => ({ queuedTasks }),
    };
    try {
      render(<DiffViewer diff={diff} run={undefined} />);
      for (const path of ["b.txt", "c.txt"])
        vi.spyOn(placeOf(path), "getBoundingClientRect").mockReturnValue({ top: 2000, bottom: 2064, height: 64 } as DOMRect);
      setIntersecting("near", "c.txt", true);
      expect(primed).toEqual(["c.txt"]);
      expect(drawn()).toEqual([]);
      await act(async () => {
        colour();
        await Promise.resolve();
        runFrames();
      });
      expect(drawn()).toEqual(["c.txt"]);

      // Workers with a queue of their own: drawn at once, nothing asked ahead.
      queuedTasks = 8;
      setIntersecting("near", "b.txt", true);
      expect(primed).toEqual(["c.txt"]);
      expect(drawn()).toEqual(["b.txt", "c.txt"]);
    } finally {
      pool.current = undefined;
    }
  });

  it("draws a section without its colours plain, then afresh once they came (in place while the reader is in it), asking again while the workers are behind", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const cached = new Set<string>();
    const asked: string[] = [];
    let queuedTasks = 0;
    let colour: () => void = () => undefined;
    pool.current = {
      primeDiffHighlightCache: (fileDiff) => {
        asked.push(fileDiff.name);
        return new Promise<void>((done) => {
          colour = () => {
            cached.add(fileDiff.name);
            done();
          };
        });
      },
      getDiffResultCache: (fileDiff) => (cached.has(fileDiff.name) ? {} : undefined),
      getStats: () => ({ queuedTasks }),
    };
    const code: PullRequestDiff = {
      ...diff,
      files: ["a.ts", "b.ts", "c.ts"].map((path) => ({ path, status: "modified", additions: 0, deletions: 0, patch: patchOf(3) })),
    };
    const finding = run.content.findings[0];
    if (finding === undefined) throw new Error("no finding");
    const onA: ReviewRun = {
      ...run,
      content: { ...run.content, findings: [{ ...finding, location: { filePath: "a.ts", lineStart: 1, lineEnd: 1, side: "new" } }] },
    };
    const patchFor = (path: string) => screen.getAllByTestId("patch").find((patch) => patch.dataset.file === path);
    const lang = (path: string) => patchFor(path)?.dataset.lang;
    const arrive = async () => {
      await act(async () => {
        colour();
        await Promise.resolve();
      });
    };
    try {
      render(<DiffViewer diff={code} run={onA} />);
      for (const path of ["a.ts", "b.ts", "c.ts"])
        vi.spyOn(placeOf(path), "getBoundingClientRect").mockReturnValue({ top: 0, bottom: 64, height: 64 } as DOMRect);

      // In view before its colours: plain at once, in colour once they came;
      // the reader's remark keeps its focus, so that one is redrawn in place.
      setIntersecting("near", "a.ts", true);
      expect(lang("a.ts")).toBe("text");
      const remark = document.getElementById("ai-review-comment-0-a-ts-1");
      remark?.focus();
      expect(remark).toHaveFocus();
      await arrive();
      expect(lang("a.ts")).toBeUndefined();
      expect(document.getElementById("ai-review-comment-0-a-ts-1")).toBe(remark);
      expect(remark).toHaveFocus();

      // Workers behind: plain, and asked only once they have room; drawn afresh.
      queuedTasks = 8;
      setIntersecting("near", "b.ts", true);
      expect(lang("b.ts")).toBe("text");
      const plainB = patchFor("b.ts");
      act(() => {
        vi.advanceTimersByTime(1000);
      });
      expect(asked).toEqual(["a.ts"]);
      queuedTasks = 0;
      act(() => {
        vi.advanceTimersByTime(200);
      });
      expect(asked).toEqual(["a.ts", "b.ts"]);
      await arrive();
      expect(lang("b.ts")).toBeUndefined();
      expect(patchFor("b.ts")).not.toBe(plainB);

      // Colours already there: drawn in colour at once.
      cached.add("c.ts");
      setIntersecting("near", "c.ts", true);
      expect(lang("c.ts")).toBeUndefined();
    } finally {
      pool.current = undefined;
      vi.useRealTimers();
    }
  });

  it("moving to a remark in a file not drawn draws that file alone and centres the remark", async () => {
    const user = userEvent.setup();
    render(<DiffViewer diff={diff} run={run} />);
    const navigation = screen.getByRole("navigation", { name: "Review conversation navigation" });
    await user.selectOptions(within(navigation).getByRole("combobox", { name: "Jump to review conversation" }), "ai-review-comment-1-c-txt-2");
    expect(drawn()).toEqual(["c.txt"]);
    expect(document.getElementById("ai-review-comment-1-c-txt-2")).not.toBeNull();
    expect(scrollIntoView).toHaveBeenCalledWith({ block: "center", behavior: "instant" });
  });

  it("lists the remarks of a file that fails to draw below it, where the navigator then moves to them", async () => {
    const user = userEvent.setup();
    // The second file header inside its patch makes the renderer's parser
    // refuse the file, though its first lines are there to hold remarks.
    const broken: PullRequestDiff = {
      ...diff,
      files: diff.files.map((file) =>
        file.path === "c.txt" ? { ...file, patch: `${patchOf(3)}\n--- d.txt\n+++ d.txt\n@@ -1 +1 @@\n-a\n+b` } : file,
      ),
      reviewThreads: [
        {
          id: "t-c",
          isResolved: false,
          isOutdated: false,
          filePath: "c.txt",
          line: 1,
          side: "new",
          comments: [{ id: "c-1", authorLogin: "bob", body: "On the first line.", createdAt: "2026-01-01T00:00:00Z" }],
        },
      ],
    };
    // React reports each failure the boundary catches; expected here.
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { unmount } = render(<DiffViewer diff={broken} run={run} />);
    const listUnder = (path: string) =>
      within(screen.getByRole("region", { name: path })).queryByRole("region", { name: "Conversations outside this visible hunk" });
    expect(listUnder("c.txt")).toBeNull();

    const navigation = screen.getByRole("navigation", { name: "Review conversation navigation" });
    await user.selectOptions(within(navigation).getByRole("combobox", { name: "Jump to review conversation" }), "ai-review-comment-1-c-txt-2");
    const file = screen.getByRole("region", { name: "c.txt" });
    expect(within(file).getByText("This file's diff could not be displayed.")).toBeInTheDocument();
    const list = listUnder("c.txt");
    expect(list).not.toBeNull();
    expect(within(list ?? file).getByText("In the last file.")).toBeInTheDocument();
    expect(within(list ?? file).getByText("On the first line.")).toBeInTheDocument();
    const finding = document.getElementById("ai-review-comment-1-c-txt-2");
    expect(list?.contains(finding ?? null)).toBe(true);
    expect(scrollIntoView).toHaveBeenCalledTimes(1);
    expect(scrollIntoView.mock.contexts[0]).toBe(finding);

    // Shown again, the file lists them before it is drawn (and fails) anew.
    unmount();
    render(<DiffViewer diff={broken} run={run} />);
    expect(listUnder("c.txt")).not.toBeNull();
    expect(document.getElementById("ai-review-comment-1-c-txt-2")).not.toBeNull();
    // The files that draw keep their remarks beside their lines.
    expect(listUnder("a.txt")).toBeNull();
  });

  it("keeps a long file as one place until it comes near, then as its sections, and moving to a remark draws only the section that holds it", async () => {
    const user = userEvent.setup();
    const long: PullRequestDiff = {
      ...diff,
      files: [{ path: "long.txt", status: "modified", additions: 0, deletions: 0, patch: patchOf(450) }],
    };
    const finding = run.content.findings[0];
    if (finding === undefined) throw new Error("no finding");
    const deep: ReviewRun = {
      ...run,
      content: { ...run.content, findings: [{ ...finding, location: { filePath: "long.txt", lineStart: 420, lineEnd: 420, side: "new" } }] },
    };
    const { unmount } = render(<DiffViewer diff={long} run={deep} />);
    const file = () => screen.getByRole("region", { name: "long.txt" });
    const places = () =>
      [...file().querySelectorAll<HTMLElement>("div")].map((element) => element.style.height).filter((height) => height !== "");
    // Far off, one place of the file's rows and header.
    expect(places()).toEqual([`${String(44 + 451 * 20)}px`]);
    // Near, forty-one places of their own rows, the first with the file header,
    // the others without their first separator, adding up to the one before.
    setIntersecting("near", "long.txt", true);
    expect(places()).toEqual(["284px", ...Array<string>(39).fill("220px"), "200px"]);
    // Far again, one place as tall as the file was, also when the view is shown again.
    vi.spyOn(placeOf("long.txt"), "getBoundingClientRect").mockReturnValue({ height: 8765 } as DOMRect);
    setIntersecting("far", "long.txt", false);
    expect(places()).toEqual(["8765px"]);
    unmount();
    render(<DiffViewer diff={long} run={deep} />);
    expect(places()).toEqual(["8765px"]);

    const navigation = screen.getByRole("navigation", { name: "Review conversation navigation" });
    await user.selectOptions(within(navigation).getByRole("combobox", { name: "Jump to review conversation" }), "ai-review-comment-0-long-txt-420");
    const patches = screen.getAllByTestId("patch");
    expect(patches).toHaveLength(1);
    const [only] = patches;
    if (only === undefined) throw new Error("no section drawn");
    expect([only.dataset.file, only.dataset.hunks]).toEqual(["long.txt", "-419,11 +419,11"]);
    expect(within(only).getByText("In the first file.")).toBeInTheDocument();
  });
});

describe("diff renderer warm-up", () => {
  it("draws one diff with a remark out of reach shortly after it mounts, and nothing before", () => {
    vi.useFakeTimers();
    try {
      render(<DiffRendererWarmUp />);
      expect(screen.queryByTestId("patch")).toBeNull();
      act(() => {
        vi.advanceTimersByTime(300);
      });
      const patch = screen.getByTestId("patch");
      const holder = patch.closest("[aria-hidden]");
      expect(holder).toHaveAttribute("inert");
      expect(holder).toHaveStyle({ position: "fixed" });
      expect(within(patch).getByText("GitHub conversation")).toBeInTheDocument();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("viewer layout", () => {
  it("is worked out once for a diff and review, and again for another review", () => {
    const first = viewerLayout(diff, run);
    expect(viewerLayout(diff, run)).toBe(first);
    expect(first.placeOf("ai-review-comment-0-a-txt-1")).toEqual({ file: 0, section: 0 });
    expect(first.placeOf("ai-review-comment-1-c-txt-2")).toEqual({ file: 2, section: 0 });
    expect(first.placeOf("no-such-anchor")).toBeUndefined();
    const rerun: ReviewRun = { ...run, content: { ...run.content, findings: run.content.findings.slice(0, 1) } };
    const second = viewerLayout(diff, rerun);
    expect(second).not.toBe(first);
    expect(second.entries.map((entry) => entry.label)).toEqual(["a.txt:1 · Near finding"]);
    expect(viewerLayout(diff, undefined).entries).toEqual([]);
  });
});
