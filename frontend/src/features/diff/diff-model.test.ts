import { describe, expect, it } from "vitest";
import type { DiffReviewThread, ReviewFinding } from "../../bridge/code-review";
import {
  filePatch,
  findingAnchorId,
  isLineVisible,
  isOneSection,
  largestLineNumber,
  layoutDiff,
  navigatorEntries,
  patchSections,
  placeRemarks,
  splitRowCount,
  threadAnchorId,
  threadLocationText,
  uniqueIds,
} from "./diff-model";

const patch = "@@ -40,4 +40,4 @@\n context40\n-old41\n+new41\n context42\n\\ No newline at end of file\n context43";

function thread(id: string, extra: Partial<DiffReviewThread> = {}): DiffReviewThread {
  return { id, isResolved: false, isOutdated: false, side: "new", comments: [], ...extra };
}

function finding(title: string, location: ReviewFinding["location"]): ReviewFinding {
  return { title, body: "b", priority: "medium", confidence: 0.5, category: "bug", location };
}

describe("filePatch", () => {
  it.each([
    ["added", "--- /dev/null\n+++ a.txt\n@@ -0,0 +1 @@\n+x\n"],
    ["removed", "--- a.txt\n+++ /dev/null\n@@ -0,0 +1 @@\n+x\n"],
    ["modified", "--- a.txt\n+++ a.txt\n@@ -0,0 +1 @@\n+x\n"],
  ])("%s", (status, expected) => {
    expect(filePatch({ path: "a.txt", status, additions: 1, deletions: 0, patch: "@@ -0,0 +1 @@\n+x" })).toBe(expected);
  });
  it("gives nothing without a textual patch", () => {
    expect(filePatch({ path: "a.png", status: "added", additions: 0, deletions: 0 })).toBeNull();
    expect(filePatch({ path: "a.txt", status: "added", additions: 0, deletions: 0, patch: "  \n" })).toBeNull();
  });
});

describe("isLineVisible", () => {
  it.each([
    ["old", 40, true],
    ["new", 40, true],
    ["old", 41, true],
    ["new", 41, true],
    ["old", 42, true],
    ["new", 43, true],
    ["old", 44, false],
    ["new", 10, false],
    ["new", 0, false],
  ] as const)("%s line %d → %s", (side, line, visible) => {
    expect(isLineVisible(patch, side, line)).toBe(visible);
  });
  it("counts nothing before the first hunk", () => {
    expect(isLineVisible("+1\n-1\n 1", "new", 0)).toBe(false);
  });
  it("counts a hunk's lines, not what its header claims", () => {
    const miscounted = "@@ -1,5 +1,5 @@\n a\n b\n@@ -20 +20 @@\n-c\n+d";
    expect([2, 3, 20].map((line) => isLineVisible(miscounted, "new", line))).toEqual([true, false, true]);
  });
});

describe("anchors", () => {
  it("replaces runs of other characters and numbers findings", () => {
    expect(threadAnchorId(thread("PRRT_kw:DO/1"))).toBe("github-review-thread-PRRT_kw-DO-1");
    expect(findingAnchorId(finding("t", { filePath: "src/a b.ts", lineStart: 3, lineEnd: 3, side: "new" }), 2)).toBe(
      "ai-review-comment-2-src-a-b-ts-3",
    );
    expect(findingAnchorId(finding("t", null), 0)).toBe("ai-review-comment-0-unanchored-0");
  });
  it("gives repeated ids a suffix", () => {
    expect(uniqueIds(["a", "b", "a", "a", "a-2"])).toEqual(["a", "b", "a-3", "a-4", "a-2"]);
  });
  it("keeps ids of threads that differ only in punctuation apart", () => {
    const placed = placeRemarks([thread("x:1"), thread("x/1")], []);
    expect(placed.threads.map((entry) => entry.anchorId)).toEqual(["github-review-thread-x-1", "github-review-thread-x-1-2"]);
  });
});

describe("layoutDiff", () => {
  const files = [
    { path: "a.txt", status: "modified", additions: 1, deletions: 1, patch },
    { path: "bin.png", status: "added", additions: 0, deletions: 0 },
    { path: "huge.json", status: "modified", additions: 9, deletions: 9, patchOmitted: true },
  ];
  it("places remarks beside visible lines, under their file, or after the files", () => {
    const placed = placeRemarks(
      [
        thread("beside", { filePath: "a.txt", line: 42, side: "old" }),
        thread("line10", { filePath: "a.txt", line: 10 }),
        thread("fileComment", { filePath: "a.txt" }),
        thread("binary", { filePath: "bin.png", line: 1 }),
        thread("nowhere"),
      ],
      [
        finding("pinned", { filePath: "a.txt", lineStart: 41, lineEnd: 41, side: "new" }),
        finding("stale", { filePath: "a.txt", lineStart: 99, lineEnd: 99, side: "new" }),
        finding("omitted", { filePath: "huge.json", lineStart: 2, lineEnd: 2, side: "new" }),
        finding("general", null),
      ],
    );
    const layout = layoutDiff(files, placed.threads, placed.findings);
    expect(layout.noTextualDiff).toBe(false);
    expect(layout.drawn).toHaveLength(1);
    const [drawn] = layout.drawn;
    expect(drawn?.annotations.map((a) => [a.side, a.lineNumber, a.remark.kind])).toEqual([
      ["additions", 41, "finding"],
      ["deletions", 42, "thread"],
    ]);
    const idOf = (remark: { kind: string; placed: { anchorId: string } }) => remark.placed.anchorId;
    expect(drawn?.outside.map(idOf)).toEqual([
      "ai-review-comment-1-a-txt-99",
      "github-review-thread-line10",
      "github-review-thread-fileComment",
    ]);
    expect(layout.withoutTextualDiff.map(idOf)).toEqual([
      "ai-review-comment-2-huge-json-2",
      "github-review-thread-binary",
      "github-review-thread-nowhere",
    ]);
    expect(layout.undisplayable.map((file) => file.path)).toEqual(["huge.json"]);
  });
  it("reports when no file has a textual patch", () => {
    expect(layoutDiff(files.slice(1, 2), [], []).noTextualDiff).toBe(true);
  });
});

describe("navigator entries", () => {
  it("lists threads, then located findings", () => {
    const placed = placeRemarks(
      [
        thread("t1", {
          filePath: "a.txt",
          line: 5,
          startLine: 3,
          comments: [{ id: "c", authorLogin: "bob", body: "b", createdAt: "2026-01-01T00:00:00Z" }],
        }),
        thread("t2"),
      ],
      [finding("Off by one", { filePath: "a.txt", lineStart: 4, lineEnd: 6, side: "new" }), finding("General", null)],
    );
    expect(navigatorEntries(placed.threads, placed.findings, "Codex")).toEqual([
      { id: "github-review-thread-t1", source: "GitHub", label: "bob · a.txt:3-5" },
      { id: "github-review-thread-t2", source: "GitHub", label: "GitHub reviewer · location unavailable" },
      { id: "ai-review-comment-0-a-txt-4", source: "Codex", label: "a.txt:4-6 · Off by one" },
    ]);
    expect(threadLocationText(thread("t", { filePath: "a.txt" }))).toBe("a.txt:file comment");
    expect(threadLocationText(thread("t", { filePath: "a.txt", line: 7, startLine: 7 }))).toBe("a.txt:7");
  });
});

describe("splitRowCount", () => {
  it.each([
    ["a hunk of context", "@@ -1,2 +1,2 @@\n a\n b\n", 3],
    ["a replacement shares rows, the longer side counts", "@@ -1,2 +1,3 @@\n-a\n-b\n+c\n+d\n+e\n", 4],
    ["runs split by context count apart", "@@ -1,4 +1,4 @@\n-a\n+b\n c\n-d\n+e\n", 4],
    ["header lines are not rows, but a removed line that looks like one is", "--- x\n+++ x\n@@ -1,2 +1 @@\n--- y\n-z\n+w\n", 3],
    ["two hunks", "@@ -1 +1 @@\n a\n@@ -9 +9 @@\n b\n\\ No newline at end of file\n", 4],
  ])("%s", (_name, patch, rows) => {
    expect(splitRowCount(patch)).toBe(rows);
  });
});

describe("largestLineNumber", () => {
  it.each([
    ["the new side runs further", "@@ -1,2 +1,2 @@\n a\n b\n@@ -98,3 +99,4 @@\n c\n+d\n e\n f\n", 102],
    ["the old side runs further", "@@ -120,3 +100,1 @@\n-a\n-b\n c\n", 122],
    ["an added file", "--- /dev/null\n+++ a\n@@ -0,0 +1,25 @@\n+a\n", 25],
    ["a header without counts", "@@ -7 +7 @@\n-a\n+b\n", 7],
    ["no hunk", "Binary files differ\n", 0],
  ])("%s", (_name, patch, largest) => {
    expect(largestLineNumber(patch)).toBe(largest);
  });
});

describe("patchSections", () => {
  // Two hunks: one long run of changes with context and a "\ No newline" note,
  // then a short one; and a new file that is one long hunk of additions.
  const changed = ["--- a.ts", "+++ a.ts", "@@ -10,30 +10,33 @@"];
  for (let i = 0; i < 10; i++) changed.push(` keep${String(i)}`, `-old${String(i)}`, `+new${String(i)}`, `+more${String(i)}`);
  changed.push("\\ No newline at end of file", "@@ -90,2 +93,2 @@", " last", "-gone", "+here");
  const longPatch = `${changed.join("\n")}\n`;
  const added = `--- /dev/null\n+++ b.ts\n@@ -0,0 +1,25 @@\n${Array.from({ length: 25 }, (_, i) => `+line${String(i + 1)}`).join("\n")}\n`;

  it("keeps a patch within the limit whole", () => {
    expect(patchSections(longPatch, 100)).toEqual([longPatch]);
  });

  it.each([
    ["within the limit", longPatch, 100],
    ["over it", longPatch, 12],
    ["a new file over it", added, 10],
    ["a new file at it, header lines aside", added, 26],
    ["a new file one over it", added, 25],
    ["no hunk", "--- a.ts\n+++ a.ts\nBinary files differ\n", 1],
  ])("tells whether a patch stays whole without cutting it: %s", (_, patch, maxLines) => {
    expect(isOneSection(patch, maxLines)).toBe(patchSections(patch, maxLines).length === 1);
  });

  it.each([
    ["changes with context", longPatch, 12],
    ["a new file", added, 10],
  ])("cuts %s into sections that show every line exactly once", (_, whole, maxLines) => {
    const sections = patchSections(whole, maxLines);
    expect(sections.length).toBeGreaterThan(1);
    for (const section of sections) {
      expect(section.split("\n").slice(0, 2)).toEqual(whole.split("\n").slice(0, 2));
      // Each hunk header counts the lines below it.
      expect(splitRowCount(section)).toBeGreaterThan(0);
    }
    for (const side of ["old", "new"] as const)
      for (let line = 0; line <= 100; line++) {
        const holders = sections.filter((section) => isLineVisible(section, side, line)).length;
        expect(holders, `${side} ${String(line)}`).toBe(isLineVisible(whole, side, line) ? 1 : 0);
      }
    expect(sections.join("").split("\n").filter((text) => /^[-+ ]/.test(text) && !/^(---|\+\+\+) /.test(text))).toEqual(
      whole.split("\n").filter((text) => /^[-+ ]/.test(text) && !/^(---|\+\+\+) /.test(text)),
    );
  });

  it("writes hunk headers that count their lines, and never cuts before a no-newline note", () => {
    const sections = patchSections(longPatch, 12);
    for (const section of sections) {
      const lines = section.split("\n");
      expect(lines[2]).not.toMatch(/^\\/);
      for (let index = 0; index < lines.length; index++) {
        const header = /^@@ -(\d+),(\d+) \+(\d+),(\d+) @@$/.exec(lines[index] ?? "");
        if (header === null) continue;
        let end = lines.findIndex((text, at) => at > index && text.startsWith("@@"));
        if (end < 0) end = lines.length;
        const body = lines.slice(index + 1, end);
        expect(Number(header[2])).toBe(body.filter((text) => text.startsWith("-") || text.startsWith(" ")).length);
        expect(Number(header[4])).toBe(body.filter((text) => text.startsWith("+") || text.startsWith(" ")).length);
      }
    }
    expect(patchSections(added, 10)[1]).toContain("@@ -0,0 +10,9 @@");
  });

  it("keeps removed lines and the added lines beside them in one section, unless the run is twice too long", () => {
    const runOf = (pairs: number) => [...Array.from({ length: pairs }, (_, i) => `-old${String(i)}`), ...Array.from({ length: pairs }, (_, i) => `+new${String(i)}`)];
    const context = (count: number) => Array.from({ length: count }, (_, i) => ` keep${String(i)}`);
    // 8 context lines, then a run of 3 removed and 3 added lines across the limit of 10.
    const straddling = ["--- a.ts", "+++ a.ts", "@@ -1,15 +1,15 @@", ...context(8), ...runOf(3), ...context(4)].join("\n") + "\n";
    const [first] = patchSections(straddling, 10);
    expect(first).toContain("-old2\n+new0\n+new1\n+new2\n");
    // A run of 30 lines against a limit of 10 is still cut, at twice the limit.
    const long = ["--- a.ts", "+++ a.ts", "@@ -1,15 +1,15 @@", ...runOf(15)].join("\n") + "\n";
    const sections = patchSections(long, 10);
    expect(sections.length).toBeGreaterThan(1);
    expect(sections[0]?.split("\n").filter((text) => /^[-+][a-z]/.test(text))).toHaveLength(19);
  });
});
