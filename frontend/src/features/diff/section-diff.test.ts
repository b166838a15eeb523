import { preloadFileDiff } from "@pierre/diffs/ssr";
import { describe, expect, it } from "vitest";
import type { DiffFile } from "../../bridge/code-review";
import { sectionOptions } from "./renderer-options";
import { sectionDiff } from "./section-diff";
import { viewerLayout } from "./viewer-layout";

const section = (first: number) => `--- a.cpp\n+++ a.cpp\n@@ -${String(first)},2 +${String(first)},2 @@\n int x;\n-int y;\n+long y;\n`;

describe("section diff", () => {
  it("keys a section's colours by its text: the same lines share them, other lines never do", () => {
    const drawn = sectionDiff(section(10));
    expect(drawn.name).toBe("a.cpp");
    expect(drawn.cacheKey).toBeDefined();
    // Scrolled away and back: parsed again, the same key finds the colours kept for it.
    expect(sectionDiff(section(10)).cacheKey).toBe(drawn.cacheKey);
    expect(sectionDiff(section(70)).cacheKey).not.toBe(drawn.cacheKey);
  });

  it("refuses a text that is not one file's patch", () => {
    expect(() => sectionDiff("")).toThrow("A diff section must hold exactly one file's patch.");
    expect(() => sectionDiff(`${section(1)}--- b.cpp\n+++ b.cpp\n@@ -1 +1 @@\n-a\n+b\n`)).toThrow();
  });
});

// A modified file of `length` lines named "Line N", with each line of `changed`
// replaced, as GitHub's patch shows it (three lines of context, near hunks merged).
function replacementPatch(length: number, changed: number[]): string {
  const hunks: [number, number][] = [];
  for (const line of changed) {
    const [from, to] = [Math.max(1, line - 3), Math.min(length, line + 3)];
    const last = hunks.at(-1);
    if (last !== undefined && from <= last[1] + 1) last[1] = to;
    else hunks.push([from, to]);
  }
  return hunks
    .map(([from, to]) => {
      const rows = Array.from({ length: to - from + 1 }, (_, index) => from + index).flatMap((line) =>
        changed.includes(line) ? [`-Line ${String(line)}`, `+Line ${String(line)} changed`] : [` Line ${String(line)}`],
      );
      const count = String(to - from + 1);
      return `@@ -${String(from)},${count} +${String(from)},${count} @@\n${rows.join("\n")}`;
    })
    .join("\n");
}

// The rows of the new side's number column, section after section, as the
// viewer has the renderer draw them: line numbers and "N unmodified lines" rows.
async function drawnRows(patch: string, status: DiffFile["status"] = "modified"): Promise<string[]> {
  const file: DiffFile = { path: "a.txt", status, additions: 0, deletions: 0, patch };
  const { sectionsOf } = viewerLayout({ headSha: "a".repeat(40), files: [file], reviewThreads: [] }, undefined);
  const sections = sectionsOf(0);
  const rows: string[] = [];
  for (const [index, section] of sections.entries()) {
    const drawn = await preloadFileDiff({
      fileDiff: sectionDiff(section.patch, section.linesBefore),
      options: sectionOptions(index === 0, index === sections.length - 1),
    });
    const holder = document.createElement("div");
    holder.innerHTML = drawn.prerenderedHTML;
    for (const row of holder.querySelectorAll("[data-additions] > [data-gutter] > *")) {
      if (row.hasAttribute("data-separator")) rows.push(row.textContent);
      else if (row.hasAttribute("data-column-number")) rows.push(row.getAttribute("data-column-number") ?? "");
    }
  }
  return rows;
}

const run = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, index) => String(from + index));

describe("a file drawn in sections", () => {
  it.each([
    // The file is cut inside its first hunk, after line 8; the second hunk starts in the same section as the first ends.
    ["two hunks, the file cut inside the first", replacementPatch(60, [2, 5, 8, 11, 40]), [...run(1, 14), "22 unmodified lines", ...run(37, 43)]],
    // The first hunk fills its section exactly: the second starts the next section.
    ["two hunks, the file cut between them", replacementPatch(40, [3, 6, 30]), [...run(1, 9), "17 unmodified lines", ...run(27, 33)]],
    ["a first hunk below the file's top, cut inside it", replacementPatch(40, [23, 26, 29, 32]), ["19 unmodified lines", ...run(20, 35)]],
    ["one hunk, not cut", replacementPatch(40, [10]), ["6 unmodified lines", ...run(7, 13)]],
  ])("shows every line once and each gap as one row that counts it: %s", async (_name, patch, rows) => {
    expect(await drawnRows(patch)).toEqual(rows);
  });

  it("draws an added file cut into sections as one run of lines", async () => {
    const added = `@@ -0,0 +1,30 @@\n${run(1, 30).map((line) => `+Line ${line}`).join("\n")}`;
    expect(await drawnRows(added, "added")).toEqual(run(1, 30));
  });
});
