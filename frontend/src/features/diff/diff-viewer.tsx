import { getFiletypeFromFileName, type FileDiffMetadata } from "@pierre/diffs";
import { FileDiff, useWorkerPool, type DiffLineAnnotation, type FileDiffProps } from "@pierre/diffs/react";
import { Component, useEffect, useEffectEvent, useMemo, useReducer, useRef, useState, type CSSProperties, type ReactNode } from "react";
import type { PullRequestDiff, ReviewRun } from "../../bridge/code-review";
import { reviewerDisplayName } from "../code-review/reviewer-name";
import { largestLineNumber, splitRowCount, type DrawnFile, type Remark } from "./diff-model";
import { HighlightingWorkers } from "./highlighting";
import { moveToAnchor } from "./anchor";
import { drawQueue } from "./draw-queue";
import { watchNearness } from "./nearness";
import { useDrawnColorScheme } from "../../state/color-scheme";
import { sectionOptions } from "./renderer-options";
import { sectionDiff } from "./section-diff";
import { ConversationNavigator } from "./navigator";
import { ConversationList, RemarkView } from "./remarks";
import { drawnAsOneSection, listedRemarks, viewerLayout, type Section } from "./viewer-layout";

export const codeFont = '"SF Mono", Monaco, Consolas, "Ubuntu Mono", "Liberation Mono", "Courier New", monospace';
const codeFontStyle = { "--diffs-font-family": codeFont, fontFamily: codeFont } as CSSProperties;
// Highlighting requests waiting for a worker at which colours are no longer
// asked for ahead of a draw.
const workersBehind = 8;

const undisplayableText = "This file's diff could not be displayed.";

// The files that failed to draw, kept with the viewer's layout: shown again,
// a file lists its remarks below it at once rather than after failing anew.
const failedFiles = new WeakSet<DrawnFile>();

interface FileBoundaryProps {
  /** The file drawn inside; another one (a new review's layout) is tried afresh. */
  drawn: DrawnFile;
  children: ReactNode;
  onFailed: () => void;
}

/** Shows a sentence in place of a file the renderer could not draw, and tells `onFailed` when it happens. */
class FileBoundary extends Component<FileBoundaryProps, { failed: boolean; drawn: DrawnFile }> {
  override state = { failed: false, drawn: this.props.drawn };
  static getDerivedStateFromProps(props: FileBoundaryProps, state: { drawn: DrawnFile }) {
    return props.drawn === state.drawn ? null : { failed: false, drawn: props.drawn };
  }
  static getDerivedStateFromError() {
    return { failed: true };
  }
  override componentDidCatch() {
    this.props.onFailed();
  }
  override render() {
    return this.state.failed ? <p className="px-3 py-2 text-sm text-neutral-500">{undisplayableText}</p> : this.props.children;
  }
}

// Row and header heights of the renderer's split layout, for a file's place
// before it is drawn; once drawn, its measured height holds the place instead.
const rowHeight = 20;
const headerHeight = 44;

// The height each place had when its content was last drawn, kept by the
// place's section or file (both kept with the viewer's layout), so a place
// whose content comes back, or a tab shown again, holds the same height.
const drawnHeights = new WeakMap<Section | DrawnFile, number>();

/**
 * Draws `children` only while the place is near the view; further off it
 * holds the height it had when last drawn, else `estimate`. With `prepare`
 * the drawing goes through the page's draw queue (one a frame, nearest
 * first; outside the view once `prepare` has settled), without it the
 * content is drawn as soon as the place is near. Without an observer
 * (tests, old engines) everything is drawn at once.
 */
function NearView({
  children,
  place,
  pinned,
  estimate,
  prepare,
}: {
  children: () => ReactNode;
  place: Section | DrawnFile;
  pinned: boolean;
  estimate: number;
  prepare?: () => Promise<unknown> | undefined;
}) {
  const queued = prepare !== undefined;
  const prepareNow = useEffectEvent(() => prepare?.());
  const holder = useRef<HTMLDivElement>(null);
  const [near, setNear] = useState(() => typeof IntersectionObserver === "undefined");
  const [measured, setMeasured] = useState<number | null>(() => drawnHeights.get(place) ?? null);
  useEffect(() => {
    const element = holder.current;
    if (element === null || typeof IntersectionObserver === "undefined") return;
    let takeBack: (() => void) | null = null;
    const stop = watchNearness(element, {
      near: () => {
        if (!queued) {
          setNear(true);
          return;
        }
        if (takeBack !== null) return;
        takeBack = drawQueue.add(
          element,
          () => {
            takeBack = null;
            setNear(true);
          },
          prepareNow(),
        );
      },
      far: () => {
        takeBack?.();
        takeBack = null;
        // Keep the drawn height as the place-holder, so nothing below moves.
        const height = element.getBoundingClientRect().height;
        if (height > 0) {
          drawnHeights.set(place, height);
          setMeasured(height);
        }
        setNear(false);
      },
    });
    return () => {
      takeBack?.();
      stop();
    };
  }, [place, queued]);
  const drawn = near || pinned;
  return (
    <div ref={holder} style={drawn ? undefined : { height: measured ?? estimate }}>
      {drawn ? children() : null}
    </div>
  );
}

// A file's estimate, kept with the viewer's layout: reading every row of a
// long diff again each time the tab is shown took a frame of its own.
const fileEstimates = new WeakMap<DrawnFile, number>();

function fileEstimate(drawn: DrawnFile): number {
  let estimate = fileEstimates.get(drawn);
  if (estimate === undefined) {
    estimate = headerHeight + splitRowCount(drawn.patch) * rowHeight;
    fileEstimates.set(drawn, estimate);
  }
  return estimate;
}

// A section after the first has no header, and no row above its first hunk
// when it continues the hunk of the section above (see sectionDiff).
function sectionEstimate(section: Section, first: boolean): number {
  if (first) return headerHeight + splitRowCount(section.patch) * rowHeight;
  const rows = splitRowCount(section.patch) - (section.linesBefore === 0 ? 1 : 0);
  return Math.max(rows, 0) * rowHeight;
}

// The line-number column of a file cut into sections, as wide in every
// section as its widest number needs: each section alone would size it by its
// own numbers, and the code would then shift sideways from one to the next.
const numberColumns = new WeakMap<DrawnFile, CSSProperties>();

function numberColumnStyle(drawn: DrawnFile): CSSProperties {
  let style = numberColumns.get(drawn);
  if (style === undefined) {
    const digits = String(largestLineNumber(drawn.patch)).length;
    style = { ...codeFontStyle, "--diffs-min-number-column-width": `${String(Math.max(digits, 2))}ch` } as CSSProperties;
    numberColumns.set(drawn, style);
  }
  return style;
}

/**
 * A section's patch parsed when first asked for (a far section may never be),
 * then kept; a patch the renderer rejects throws each time it is asked for.
 */
function parsedOnce(patch: string, linesBefore?: number): () => FileDiffMetadata {
  let parsed: { diff: FileDiffMetadata } | { error: unknown } | undefined;
  return () => {
    if (parsed === undefined) {
      try {
        parsed = { diff: sectionDiff(patch, linesBefore) };
      } catch (error) {
        parsed = { error };
      }
    }
    if ("error" in parsed) throw parsed.error;
    return parsed.diff;
  };
}

/** A section's colours in the highlighting workers' cache: whether they are there, and asking for them. */
interface Colours {
  have: () => boolean;
  /** Asks the workers; undefined when they are behind (or the patch is rejected). */
  ask: () => Promise<unknown> | undefined;
}

/** Whether the renderer draws `diff` without colours whatever the workers say. */
function drawnPlain(diff: FileDiffMetadata): boolean {
  const language = diff.lang ?? getFiletypeFromFileName(diff.name);
  const previous = diff.lang ?? (diff.prevName === undefined ? "text" : getFiletypeFromFileName(diff.prevName));
  return language === "text" && previous === "text";
}

// How often a section drawn plain while the workers were behind asks again.
const askAgainMs = 200;

/**
 * The renderer's diff of one section; a rejected patch throws here, where the
 * file's boundary catches it.
 *
 * With `colours`, a section whose colours are not in the workers' cache yet
 * is drawn plain (asking the workers nothing) and drawn afresh once they
 * came: the renderer's own redraw in place, when its colours arrive, costs
 * about half again as much as a fresh draw from the cache. Not when the
 * reader is in the section (a remark moved to holds the focus): drawn afresh,
 * its remarks would be made anew and the focus lost, so the renderer redraws
 * it in place then. While the workers are behind, the section asks again
 * later.
 */
function SectionDiff({
  parse,
  colours,
  ...props
}: { parse: () => FileDiffMetadata; colours?: Colours | undefined } & Omit<FileDiffProps<{ remark: Remark }, undefined>, "fileDiff">) {
  const fileDiff = useMemo(() => parse(), [parse]);
  const box = useRef<HTMLDivElement>(null);
  const [drawn, setDrawn] = useState<"plain" | "afresh" | "in place">(() =>
    colours === undefined || drawnPlain(fileDiff) || colours.have() ? "afresh" : "plain",
  );
  const ask = useEffectEvent(() => colours?.ask());
  useEffect(() => {
    if (drawn !== "plain") return;
    let mounted = true;
    let again: ReturnType<typeof setTimeout> | undefined;
    // Failed too: drawn with the workers then, the renderer tries itself.
    const draw = () => {
      if (mounted) setDrawn(box.current?.contains(document.activeElement) === true ? "in place" : "afresh");
    };
    const askUntilAsked = () => {
      const arrived = ask();
      if (arrived === undefined) again = setTimeout(askUntilAsked, askAgainMs);
      else arrived.then(draw, draw);
    };
    askUntilAsked();
    return () => {
      mounted = false;
      clearTimeout(again);
    };
  }, [drawn]);
  const plain = useMemo(() => ({ ...fileDiff, lang: "text" as const, cacheKey: `${fileDiff.cacheKey ?? fileDiff.name}:plain` }), [fileDiff]);
  return (
    <div ref={box}>
      <FileDiff<{ remark: Remark }> key={drawn === "afresh" ? "afresh" : "plain"} {...props} fileDiff={drawn === "plain" ? plain : fileDiff} />
    </div>
  );
}

/** Draws the remark beside a line inside the renderer, padded off the code. */
function remarkRenderer(reviewer: string, generatedAt: string) {
  return (annotation: DiffLineAnnotation<{ remark: Remark }>) => (
    <div className="p-2">
      <RemarkView remark={annotation.metadata.remark} reviewer={reviewer} generatedAt={generatedAt} />
    </div>
  );
}

function SectionView({
  section,
  first,
  last,
  reviewer,
  generatedAt,
  pinned,
}: {
  section: Section;
  first: boolean;
  last: boolean;
  reviewer: string;
  generatedAt: string;
  pinned: boolean;
}) {
  const scheme = useDrawnColorScheme();
  // Boxed: the renderer's metadata type would split a union payload apart.
  const annotations: DiffLineAnnotation<{ remark: Remark }>[] = section.annotations.map((annotation) => ({
    side: annotation.side,
    lineNumber: annotation.lineNumber,
    metadata: { remark: annotation.remark },
  }));
  const estimate = useMemo(() => sectionEstimate(section, first), [section, first]);
  const parse = useMemo(() => parsedOnce(section.patch, section.linesBefore), [section.patch, section.linesBefore]);
  // A section outside the view has its colours worked out by the workers
  // first and is drawn once, in colour; one in view is drawn at once. A
  // request made ahead is not dropped when its section is, so none is made
  // while the workers are behind: a fast scroll would leave them a queue of
  // sections long gone. A patch that fails to parse asks nothing and is drawn
  // at once, so the file says it could not be displayed.
  const pool = useWorkerPool();
  const asked = useRef<Promise<unknown> | undefined>(undefined);
  const colours: Colours | undefined =
    pool === undefined
      ? undefined
      : {
          have: () => pool.getDiffResultCache(parse()) !== undefined,
          ask: () => {
            if (asked.current !== undefined) return asked.current;
            if (pool.getStats().queuedTasks >= workersBehind) return undefined;
            try {
              const arrived = pool.primeDiffHighlightCache(parse());
              const forget = () => {
                asked.current = undefined;
              };
              arrived.then(forget, forget);
              asked.current = arrived;
              return arrived;
            } catch {
              return undefined;
            }
          },
        };
  return (
    <NearView place={section} pinned={pinned} estimate={estimate} prepare={() => colours?.ask()}>
      {() => (
        <SectionDiff
          parse={parse}
          colours={colours}
          options={sectionOptions(first, last, scheme)}
          lineAnnotations={annotations}
          renderAnnotation={remarkRenderer(reviewer, generatedAt)}
        />
      )}
    </NearView>
  );
}

function DrawnFileView({
  drawn,
  sections,
  reviewer,
  generatedAt,
  pinnedSection,
  onFailed,
}: {
  drawn: DrawnFile;
  /** The file's sections, cut when first asked for. */
  sections: () => Section[];
  reviewer: string;
  generatedAt: string;
  pinnedSection: number | null;
  /** The file failed to draw: its remarks are listed below it from the next render on. */
  onFailed: () => void;
}) {
  const oneSection = useMemo(() => drawnAsOneSection(drawn), [drawn]);
  const failed = failedFiles.has(drawn);
  const fail = () => {
    failedFiles.add(drawn);
    onFailed();
  };
  const estimate = oneSection ? 0 : fileEstimate(drawn);
  const placed = () =>
    sections().map((section, index, all) => (
      <SectionView
        key={index}
        section={section}
        first={index === 0}
        last={index === all.length - 1}
        reviewer={reviewer}
        generatedAt={generatedAt}
        pinned={pinnedSection === index}
      />
    ));
  return (
    <section aria-label={drawn.file.path} className="space-y-2">
      {/* Not clipped to its rounded corners: clipping every drawn line to a
          rounded box made each repaint of a diff several times slower without
          a GPU. */}
      <div className="rounded-md border border-border" style={oneSection ? codeFontStyle : numberColumnStyle(drawn)}>
        <FileBoundary drawn={drawn} onFailed={fail}>
          {oneSection ? (
            placed()
          ) : (
            // A file of several sections is cut into them, and keeps them,
            // each with a place and two watchers of its own, only while the
            // file is near the view: a long diff has thousands of sections,
            // and cutting every file and putting every section on the page
            // made showing the tab the longest frame of all.
            <NearView place={drawn} pinned={pinnedSection !== null} estimate={estimate}>
              {placed}
            </NearView>
          )}
        </FileBoundary>
      </div>
      <ConversationList
        title="Conversations outside this visible hunk"
        remarks={listedRemarks(drawn, failed)}
        reviewer={reviewer}
        generatedAt={generatedAt}
      />
    </section>
  );
}

// The first diff a page draws pays for WebKit's first reading of the
// renderer's style sheet (a fifth to a third of a second on a small machine),
// in the very frame the reader waits for. A one-line diff drawn out of sight
// soon after the detail view opens pays it early; it stays while the view is
// open, so the sheet stays read. It carries a GitHub conversation beside its
// line: the first remark drawn inside a diff made the frame that showed it
// 100 to 160 ms at 50,000 lines; paid here, that frame takes 50 to 90.
const warmUpPatch = "--- warm-up\n+++ warm-up\n@@ -1 +1 @@\n-a\n+b\n";
const warmUpDiff = parsedOnce(warmUpPatch);
const warmUpRemark: Remark = {
  kind: "thread",
  placed: {
    anchorId: "diff-warm-up-remark",
    thread: {
      id: "warm-up",
      isResolved: false,
      isOutdated: false,
      side: "new",
      comments: [{ id: "warm-up", authorLogin: "warm-up", body: "A *remark*.", createdAt: "2026-01-01T00:00:00Z" }],
    },
  },
};
const warmUpAnnotations: DiffLineAnnotation<{ remark: Remark }>[] = [{ side: "additions", lineNumber: 1, metadata: { remark: warmUpRemark } }];
const warmUpRemarkRenderer = remarkRenderer("", "");
const warmUpDelayMs = 300;
const outOfSight: CSSProperties = { position: "fixed", left: -10000, top: 0, width: 600, height: 1, overflow: "hidden", pointerEvents: "none" };

/** Draws the renderer once, out of sight and unreachable, so the first real diff does not pay for its start. */
export function DiffRendererWarmUp() {
  const scheme = useDrawnColorScheme();
  const [drawn, setDrawn] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => {
      setDrawn(true);
    }, warmUpDelayMs);
    return () => {
      clearTimeout(timer);
    };
  }, []);
  if (!drawn) return null;
  return (
    <div aria-hidden="true" inert style={outOfSight}>
      <SectionDiff
        parse={warmUpDiff}
        options={sectionOptions(true, true, scheme)}
        lineAnnotations={warmUpAnnotations}
        renderAnnotation={warmUpRemarkRenderer}
      />
    </div>
  );
}

/**
 * The pull request's changes file by file, side by side, with GitHub conversations
 * and the latest AI review's findings beside their lines; remarks that no drawn
 * line can hold are listed under their file or after the last one.
 */
export function DiffViewer({ diff, run }: { diff: PullRequestDiff; run: ReviewRun | undefined }) {
  const reviewer = reviewerDisplayName(run?.reviewer);
  const generatedAt = run?.generatedAt ?? "";
  const { layout, entries, sectionsOf, placeOf } = useMemo(() => viewerLayout(diff, run), [diff, run]);
  const [pinned, setPinned] = useState<{ file: number; section: number } | null>(null);
  const pending = useRef<string | null>(null);
  // Drawn again when a file fails, so its remarks reach the list below it and
  // a move waiting for one of them finds it there.
  const [, noteFailedFile] = useReducer((failures: number) => failures + 1, 0);
  useEffect(() => {
    if (pending.current !== null && document.getElementById(pending.current) !== null) {
      moveToAnchor(pending.current);
      pending.current = null;
    }
  });
  const move = (id: string) => {
    const place = placeOf(id);
    if (document.getElementById(id) === null && place !== undefined) {
      pending.current = id;
      setPinned(place);
      return;
    }
    moveToAnchor(id);
  };

  return (
    <HighlightingWorkers>
      <div className="space-y-4">
        <ConversationNavigator entries={entries} onMove={move} />
        {layout.noTextualDiff ? (
          <>
            <p className="text-sm text-neutral-500">No textual diff to show.</p>
            <ConversationList remarks={[...layout.withoutTextualDiff]} reviewer={reviewer} generatedAt={generatedAt} />
          </>
        ) : (
          <>
            {layout.drawn.map((drawn, index) => (
              <DrawnFileView
                key={`${drawn.file.path}:${String(index)}`}
                drawn={drawn}
                sections={() => sectionsOf(index)}
                reviewer={reviewer}
                generatedAt={generatedAt}
                pinnedSection={pinned?.file === index ? pinned.section : null}
                onFailed={noteFailedFile}
              />
            ))}
            {layout.undisplayable.map((file) => (
              <section key={file.path} aria-label={file.path} className="rounded-md border border-border px-3 py-2 text-sm">
                <p className="font-mono text-xs text-neutral-700">{file.path}</p>
                <p className="text-neutral-500">{undisplayableText}</p>
              </section>
            ))}
            <ConversationList
              title="Conversations without a textual diff"
              remarks={layout.withoutTextualDiff}
              reviewer={reviewer}
              generatedAt={generatedAt}
            />
          </>
        )}
      </div>
    </HighlightingWorkers>
  );
}
