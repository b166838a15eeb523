import type { DiffFile, DiffReviewThread, ReviewFinding } from "../../bridge/code-review";

/** The unified text the renderer draws for one file, or null when the file has no textual patch. */
export function filePatch(file: DiffFile): string | null {
  if (file.patch === undefined || file.patch.trim() === "") return null;
  const oldPath = file.status === "added" ? "/dev/null" : file.path;
  const newPath = file.status === "removed" ? "/dev/null" : file.path;
  const body = file.patch.endsWith("\n") ? file.patch : `${file.patch}\n`;
  return `--- ${oldPath}\n+++ ${newPath}\n${body}`;
}

const hunkHeader = /^@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@/;
const countedHunkHeader = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@/;

const minus = 45; // "-"
const plus = 43; // "+"
const space = 32; // " "
const atSign = 64; // "@"

/**
 * Calls `visit` with the start and end of each line of `text`, without
 * cutting it into strings: a 50,000-line diff is read this way several times
 * in the frame that shows it.
 */
function eachLine(text: string, visit: (start: number, end: number) => void): void {
  for (let start = 0; start <= text.length; ) {
    const newline = text.indexOf("\n", start);
    visit(start, newline < 0 ? text.length : newline);
    if (newline < 0) return;
    start = newline + 1;
  }
}

/** Whether `text` has a hunk header between `start` and `end`, and the old and new lines it starts at. */
function hunkStart(text: string, start: number, end: number): { old: number; new: number } | null {
  if (text.charCodeAt(start) !== atSign || text.charCodeAt(start + 1) !== atSign) return null;
  const header = hunkHeader.exec(text.slice(start, end));
  return header === null ? null : { old: Number(header[1]), new: Number(header[2]) };
}

/** Whether a line of one side appears in the patch: as a changed line of that side, or as a context line. */
export function isLineVisible(patch: string, side: "old" | "new", line: number): boolean {
  return shows(visibleLines(patch), side, line);
}

interface VisibleLines {
  old: [number, number][];
  new: [number, number][];
}

function shows(visible: VisibleLines, side: "old" | "new", line: number): boolean {
  return visible[side].some(([from, to]) => line >= from && line < to);
}

/**
 * The lines of each side a patch shows, as a changed line of that side or as
 * a context line: one range [from, to) a hunk and side, counted from the
 * hunk's lines (not its header), so a header that miscounts them places
 * nothing beside a line the diff does not show.
 */
export function visibleLines(patch: string): VisibleLines {
  const visible: VisibleLines = { old: [], new: [] };
  let oldFrom = 0;
  let newFrom = 0;
  let oldLines = 0;
  let newLines = 0;
  let inHunk = false;
  const close = () => {
    if (!inHunk) return;
    visible.old.push([oldFrom, oldFrom + oldLines]);
    visible.new.push([newFrom, newFrom + newLines]);
  };
  eachLine(patch, (start, end) => {
    const header = hunkStart(patch, start, end);
    if (header !== null) {
      close();
      inHunk = true;
      oldFrom = header.old;
      newFrom = header.new;
      oldLines = 0;
      newLines = 0;
      return;
    }
    if (!inHunk || start === end) return;
    const first = patch.charCodeAt(start);
    if (first === minus) oldLines += 1;
    else if (first === plus) newLines += 1;
    else if (first === space) {
      oldLines += 1;
      newLines += 1;
    }
  });
  close();
  return visible;
}

function anchorPart(text: string): string {
  return text.replace(/[^A-Za-z0-9_-]+/g, "-");
}

export function findingAnchorId(finding: ReviewFinding, index: number): string {
  const path = finding.location === null ? "unanchored" : anchorPart(finding.location.filePath);
  const line = finding.location === null ? 0 : finding.location.lineStart;
  return `ai-review-comment-${String(index)}-${path}-${String(line)}`;
}

export function threadAnchorId(thread: DiffReviewThread): string {
  return `github-review-thread-${anchorPart(thread.id)}`;
}

/** Gives every anchor id a unique form: later repeats get "-2", "-3" … so each navigator entry has its own target. */
export function uniqueIds(ids: string[]): string[] {
  const seen = new Map<string, number>();
  const taken = new Set(ids);
  return ids.map((id) => {
    const count = (seen.get(id) ?? 0) + 1;
    seen.set(id, count);
    if (count === 1) return id;
    let suffix = count;
    while (taken.has(`${id}-${String(suffix)}`)) suffix += 1;
    const unique = `${id}-${String(suffix)}`;
    taken.add(unique);
    return unique;
  });
}

export interface PlacedFinding {
  finding: ReviewFinding;
  index: number;
  anchorId: string;
}

export interface PlacedThread {
  thread: DiffReviewThread;
  anchorId: string;
}

export type Remark = { kind: "finding"; placed: PlacedFinding } | { kind: "thread"; placed: PlacedThread };

export interface Annotation {
  side: "deletions" | "additions";
  lineNumber: number;
  remark: Remark;
}

export interface DrawnFile {
  file: DiffFile;
  patch: string;
  /** AI findings first, then the visible GitHub threads. */
  annotations: Annotation[];
  /** Remarks of this file that no visible line of the patch can hold. */
  outside: Remark[];
}

export interface DiffLayout {
  drawn: DrawnFile[];
  /** Files whose patch was left out for size: they read "could not be displayed". */
  undisplayable: DiffFile[];
  /** Remarks with no file path, or whose file is not drawn. */
  withoutTextualDiff: Remark[];
  /** True when no file has a textual patch. */
  noTextualDiff: boolean;
}

function sideOf(side: "old" | "new"): "deletions" | "additions" {
  return side === "old" ? "deletions" : "additions";
}

/**
 * Places every remark: beside its line when the line is drawn, else under its
 * file, else after the last file. Located findings that land on no drawn line
 * (no patch, an omitted patch, a stale run) are listed like threads, never lost.
 */
export function layoutDiff(files: DiffFile[], threads: PlacedThread[], findings: PlacedFinding[]): DiffLayout {
  const drawn: DrawnFile[] = [];
  const undisplayable: DiffFile[] = [];
  const byPath = new Map<string, DrawnFile>();
  for (const file of files) {
    const patch = filePatch(file);
    if (patch === null) {
      if (file.patchOmitted === true) undisplayable.push(file);
      continue;
    }
    const entry: DrawnFile = { file, patch, annotations: [], outside: [] };
    drawn.push(entry);
    if (!byPath.has(file.path)) byPath.set(file.path, entry);
  }
  const withoutTextualDiff: Remark[] = [];
  // Each file's visible lines read once, however many remarks it has.
  const visible = new Map<DrawnFile, VisibleLines>();
  const showsIn = (target: DrawnFile, side: "old" | "new", line: number) => {
    let lines = visible.get(target);
    if (lines === undefined) {
      lines = visibleLines(target.patch);
      visible.set(target, lines);
    }
    return shows(lines, side, line);
  };
  for (const placed of findings) {
    const location = placed.finding.location;
    if (location === null) continue;
    const remark: Remark = { kind: "finding", placed };
    const target = byPath.get(location.filePath);
    if (target === undefined) withoutTextualDiff.push(remark);
    else if (showsIn(target, location.side, location.lineStart))
      target.annotations.push({ side: sideOf(location.side), lineNumber: location.lineStart, remark });
    else target.outside.push(remark);
  }
  for (const placed of threads) {
    const { thread } = placed;
    const remark: Remark = { kind: "thread", placed };
    const target = thread.filePath === undefined ? undefined : byPath.get(thread.filePath);
    if (target === undefined) withoutTextualDiff.push(remark);
    else if (thread.line !== undefined && showsIn(target, thread.side, thread.line))
      target.annotations.push({ side: sideOf(thread.side), lineNumber: thread.line, remark });
    else target.outside.push(remark);
  }
  return { drawn, undisplayable, withoutTextualDiff, noTextualDiff: drawn.length === 0 };
}

export interface NavigatorEntry {
  id: string;
  source: string;
  label: string;
}

export function threadLocationText(thread: DiffReviewThread): string {
  if (thread.filePath === undefined) return "location unavailable";
  if (thread.line === undefined) return `${thread.filePath}:file comment`;
  if (thread.startLine !== undefined && thread.startLine !== thread.line)
    return `${thread.filePath}:${String(thread.startLine)}-${String(thread.line)}`;
  return `${thread.filePath}:${String(thread.line)}`;
}

export function findingLocationText(finding: ReviewFinding): string {
  const location = finding.location;
  if (location === null) return "";
  return location.lineEnd !== location.lineStart
    ? `${location.filePath}:${String(location.lineStart)}-${String(location.lineEnd)}`
    : `${location.filePath}:${String(location.lineStart)}`;
}

/** Every GitHub thread, then every located AI finding, each with the id of its anchor. */
export function navigatorEntries(threads: PlacedThread[], findings: PlacedFinding[], reviewer: string): NavigatorEntry[] {
  const entries: NavigatorEntry[] = threads.map(({ thread, anchorId }) => ({
    id: anchorId,
    source: "GitHub",
    label: `${thread.comments[0]?.authorLogin ?? "GitHub reviewer"} · ${threadLocationText(thread)}`,
  }));
  for (const { finding, anchorId } of findings) {
    if (finding.location === null) continue;
    entries.push({ id: anchorId, source: reviewer, label: `${findingLocationText(finding)} · ${finding.title}` });
  }
  return entries;
}

/** Threads and findings with their anchors, unique across both lists. */
export function placeRemarks(
  threads: DiffReviewThread[],
  findings: ReviewFinding[],
): { threads: PlacedThread[]; findings: PlacedFinding[] } {
  const ids = uniqueIds([...threads.map(threadAnchorId), ...findings.map((finding, index) => findingAnchorId(finding, index))]);
  return {
    threads: threads.map((thread, index) => ({ thread, anchorId: ids[index] ?? threadAnchorId(thread) })),
    findings: findings.map((finding, index) => ({
      finding,
      index,
      anchorId: ids[threads.length + index] ?? findingAnchorId(finding, index),
    })),
  };
}

/**
 * The rows a patch takes in the side-by-side layout: a context line is one row,
 * and a run of removed and added lines shares rows, so it takes the longer of
 * the two; plus one separator row per hunk. Used to hold a file's place while
 * its diff is not drawn, so the page does not jump when it is.
 */
export function splitRowCount(patch: string): number {
  let rows = 0;
  let removed = 0;
  let added = 0;
  let inHunk = false;
  const flush = () => {
    rows += Math.max(removed, added);
    removed = 0;
    added = 0;
  };
  eachLine(patch, (start, end) => {
    if (start === end) return;
    const first = patch.charCodeAt(start);
    if (first === atSign && patch.charCodeAt(start + 1) === atSign) {
      flush();
      rows += 1;
      inHunk = true;
    } else if (!inHunk) {
      // the file header, drawn apart from the rows
    } else if (first === minus) removed += 1;
    else if (first === plus) added += 1;
    else if (first === space) {
      flush();
      rows += 1;
    }
  });
  flush();
  return rows;
}

/**
 * For each of a patch's hunk lines, whether it lies inside (after the first
 * line of) a run of changed lines that holds both removed and added lines.
 */
function insidePairedRuns(lines: string[]): boolean[] {
  const inside = lines.map(() => false);
  let start = 0;
  while (start < lines.length) {
    if (!/^[-+]/.test(lines[start] ?? "")) {
      start += 1;
      continue;
    }
    let end = start;
    let removed = false;
    let added = false;
    for (; end < lines.length && /^[-+\\]/.test(lines[end] ?? ""); end++) {
      if (lines[end]?.startsWith("-")) removed = true;
      if (lines[end]?.startsWith("+")) added = true;
    }
    if (removed && added) inside.fill(true, start + 1, end);
    start = end;
  }
  return inside;
}

/** Whether patchSections leaves `patch` whole, found without cutting it. */
export function isOneSection(patch: string, maxLines: number): boolean {
  const body = patch.endsWith("\n") ? patch.slice(0, -1) : patch;
  let total = 1;
  for (let at = body.indexOf("\n"); at >= 0; at = body.indexOf("\n", at + 1)) total += 1;
  if (total <= maxLines) return true;
  for (let start = 0, index = 0; ; index += 1) {
    const end = body.indexOf("\n", start);
    if (hunkHeader.test(body.slice(start, end < 0 ? body.length : end))) return total - index <= maxLines;
    if (end < 0) return true;
    start = end + 1;
  }
}

/**
 * A file's patch cut into sections of about `maxLines` hunk lines each, every
 * section a patch of its own (the same file header, hunk headers counted
 * again), so a long file is drawn a section at a time as the reader nears it:
 * the renderer lays a file out in one piece, and a thousand-line file would
 * freeze the window for seconds. A patch within the limit comes back as it is.
 */
export function patchSections(patch: string, maxLines: number): string[] {
  const lines = patch.endsWith("\n") ? patch.slice(0, -1).split("\n") : patch.split("\n");
  const firstHunk = lines.findIndex((text) => hunkHeader.test(text));
  if (firstHunk < 0 || lines.length - firstHunk <= maxLines) return [patch];
  const fileHeader = lines.slice(0, firstHunk);
  const sections: string[] = [];
  let body: string[] = [];
  let bodyLines = 0;
  // The hunk being copied: where its current piece starts and what it holds so far.
  let piece: string[] = [];
  let pieceOld = 0;
  let pieceNew = 0;
  let oldLine = 0;
  let newLine = 0;
  const closePiece = () => {
    if (piece.length === 0) return;
    const oldCount = piece.filter((text) => text.startsWith("-") || text.startsWith(" ")).length;
    const newCount = piece.filter((text) => text.startsWith("+") || text.startsWith(" ")).length;
    body.push(`@@ -${String(pieceOld)},${String(oldCount)} +${String(pieceNew)},${String(newCount)} @@`, ...piece);
    bodyLines += piece.length + 1;
    piece = [];
  };
  const closeSection = () => {
    closePiece();
    if (body.length > 0) sections.push(`${[...fileHeader, ...body].join("\n")}\n`);
    body = [];
    bodyLines = 0;
  };
  const hunkLines = lines.slice(firstHunk);
  const pairedRun = insidePairedRuns(hunkLines);
  for (const [index, text] of hunkLines.entries()) {
    const header = hunkHeader.exec(text);
    if (header !== null) {
      closePiece();
      if (bodyLines >= maxLines) closeSection();
      oldLine = Number(header[1]);
      newLine = Number(header[2]);
      pieceOld = oldLine;
      pieceNew = newLine;
      continue;
    }
    // Cut inside a long hunk, never between a line and its "\ No newline"
    // note, and not inside a run of removed and added lines that the split
    // view shows side by side unless the run itself is very long: cut there,
    // the two halves would show as unpaired rows either side of the cut.
    const size = bodyLines + piece.length + 1;
    if (size >= maxLines && piece.length > 0 && !text.startsWith("\\") && (pairedRun[index] !== true || size >= 2 * maxLines)) {
      closeSection();
      pieceOld = oldLine;
      pieceNew = newLine;
    }
    piece.push(text);
    if (text.startsWith("-")) oldLine += 1;
    else if (text.startsWith("+")) newLine += 1;
    else if (text.startsWith(" ")) {
      oldLine += 1;
      newLine += 1;
    }
  }
  closeSection();
  return sections;
}

/** The old and new lines each hunk header of `patch` claims, in order; a header without a count claims one line. */
function hunkRanges(patch: string): { oldStart: number; oldCount: number; newStart: number; newCount: number }[] {
  const ranges: { oldStart: number; oldCount: number; newStart: number; newCount: number }[] = [];
  eachLine(patch, (start, end) => {
    if (patch.charCodeAt(start) !== atSign || patch.charCodeAt(start + 1) !== atSign) return;
    const header = countedHunkHeader.exec(patch.slice(start, end));
    if (header === null) return;
    ranges.push({
      oldStart: Number(header[1]),
      oldCount: header[2] === undefined ? 1 : Number(header[2]),
      newStart: Number(header[3]),
      newCount: header[4] === undefined ? 1 : Number(header[4]),
    });
  });
  return ranges;
}

/**
 * The unmodified lines between the end of one section of a file (see
 * patchSections, whose hunk headers count their lines) and the start of the
 * next: none where the next continues a hunk, the gap between two hunks where
 * it starts one. Read on the side that has lines, so an added or a removed
 * file (whose other side is "0,0") counts too.
 */
export function unmodifiedLinesBetween(previous: string, next: string): number {
  const last = hunkRanges(previous).at(-1);
  const [first] = hunkRanges(next);
  if (last === undefined || first === undefined) return 0;
  const oldGap = first.oldCount === 0 ? 0 : first.oldStart - (last.oldStart + last.oldCount);
  const newGap = first.newCount === 0 ? 0 : first.newStart - (last.newStart + last.newCount);
  return Math.max(oldGap, newGap, 0);
}

/** The largest line number the patch shows on either side: how wide its line-number column must be. */
export function largestLineNumber(patch: string): number {
  let largest = 0;
  for (const range of hunkRanges(patch)) largest = Math.max(largest, range.oldStart + range.oldCount - 1, range.newStart + range.newCount - 1);
  return largest;
}
