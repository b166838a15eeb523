import type { PullRequestDiff, ReviewRun } from "../../bridge/code-review";
import { reviewerDisplayName } from "../code-review/reviewer-name";
import {
  isLineVisible,
  isOneSection,
  layoutDiff,
  navigatorEntries,
  patchSections,
  placeRemarks,
  unmodifiedLinesBetween,
  type Annotation,
  type DiffLayout,
  type DrawnFile,
  type NavigatorEntry,
  type Remark,
} from "./diff-model";

// A long file is drawn in sections of about this many lines (see patchSections),
// each laid out in a frame of its own. The frame that draws a section grows
// with its lines (the renderer's style sheet makes every line costly to
// style); on a two-core machine without a GPU a 12-line section is drawn in
// about 50 ms where one of 30 lines took 100 to 170 (bench/diff_view.mjs).
// Each section is one more place the page keeps and watches, but only files
// near the view are cut.
const sectionLines = 12;

export interface Section {
  patch: string;
  annotations: Annotation[];
  /**
   * For a section after the file's first: the unmodified lines between the
   * section above and this one (0 where this one continues its hunk).
   */
  linesBefore: number | undefined;
}

/** A drawn file's sections, each annotation in the first section that shows its line. */
function fileSections(drawn: DrawnFile): Section[] {
  const patches = patchSections(drawn.patch, sectionLines);
  if (patches.length === 1) return [{ patch: drawn.patch, annotations: drawn.annotations, linesBefore: undefined }];
  const sections: Section[] = patches.map((patch, index) => {
    const previous = patches[index - 1];
    return { patch, annotations: [], linesBefore: previous === undefined ? undefined : unmodifiedLinesBetween(previous, patch) };
  });
  for (const annotation of drawn.annotations) {
    const side = annotation.side === "deletions" ? "old" : "new";
    const holder = sections.find((section) => isLineVisible(section.patch, side, annotation.lineNumber)) ?? sections[0];
    holder?.annotations.push(annotation);
  }
  return sections;
}

/**
 * The remarks listed under a drawn file: those no visible line holds, and,
 * once the file failed to draw, the ones its lines would have held too, so a
 * remark the navigator names is always somewhere on the page.
 */
export function listedRemarks(drawn: DrawnFile, failed: boolean): Remark[] {
  if (!failed) return drawn.outside;
  return [...drawn.annotations.map((annotation) => annotation.remark), ...drawn.outside];
}

/** Whether a drawn file is one section, found without cutting it. */
export function drawnAsOneSection(drawn: DrawnFile): boolean {
  return isOneSection(drawn.patch, sectionLines);
}

export interface ViewerLayout {
  layout: DiffLayout;
  entries: NavigatorEntry[];
  /** A drawn file's sections, cut when first asked for: a file far from the view may never be. */
  sectionsOf: (file: number) => Section[];
  /**
   * The file and section that hold the remark drawn beside a line with this
   * anchor: moving to a remark whose section is not drawn draws that section
   * (and only that one) first.
   */
  placeOf: (anchorId: string) => { file: number; section: number } | undefined;
}

// Working out where every remark goes took about 10 ms of script for 5,000
// lines on a small machine, and cutting every file into sections about 40 ms
// more, in the render that shows the tab; both are kept per diff and review
// (the page's cached answers keep their identity), so coming back to the tab
// does not pay again, and a file is cut only once it comes near.
const layouts = new WeakMap<PullRequestDiff, WeakMap<ReviewRun | typeof withoutRun, ViewerLayout>>();
const withoutRun = {};

/** The viewer's layout of `diff` with `run`'s findings, worked out once for the pair. */
export function viewerLayout(diff: PullRequestDiff, run: ReviewRun | undefined): ViewerLayout {
  let byRun = layouts.get(diff);
  if (byRun === undefined) {
    byRun = new WeakMap();
    layouts.set(diff, byRun);
  }
  const known = byRun.get(run ?? withoutRun);
  if (known !== undefined) return known;
  const placed = placeRemarks(diff.reviewThreads, run?.content.findings ?? []);
  const layout = layoutDiff(diff.files, placed.threads, placed.findings);
  const cut: (Section[] | undefined)[] = [];
  const sectionsOf = (file: number): Section[] => {
    let sections = cut[file];
    if (sections === undefined) {
      const drawn = layout.drawn[file];
      sections = drawn === undefined ? [] : fileSections(drawn);
      cut[file] = sections;
    }
    return sections;
  };
  const fileOfAnchor = new Map<string, number>();
  layout.drawn.forEach((drawn, file) => {
    for (const annotation of drawn.annotations) fileOfAnchor.set(annotation.remark.placed.anchorId, file);
  });
  const result: ViewerLayout = {
    layout,
    entries: navigatorEntries(placed.threads, placed.findings, reviewerDisplayName(run?.reviewer)),
    sectionsOf,
    placeOf: (anchorId) => {
      const file = fileOfAnchor.get(anchorId);
      if (file === undefined) return undefined;
      const section = sectionsOf(file).findIndex((candidate) =>
        candidate.annotations.some((annotation) => annotation.remark.placed.anchorId === anchorId),
      );
      return section < 0 ? undefined : { file, section };
    },
  };
  byRun.set(run ?? withoutRun, result);
  return result;
}
