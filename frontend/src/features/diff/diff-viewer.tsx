import { PatchDiff, type DiffLineAnnotation } from "@pierre/diffs/react";
import { Component, useEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import type { PullRequestDiff, ReviewRun } from "../../bridge/code-review";
import { reviewerDisplayName } from "../code-review/reviewer-name";
import { layoutDiff, navigatorEntries, placeRemarks, type DrawnFile, type Remark } from "./diff-model";
import { HighlightingWorkers } from "./highlighting";
import { moveToAnchor } from "./anchor";
import { ConversationNavigator } from "./navigator";
import { ConversationList, RemarkView } from "./remarks";

export const codeFont = '"SF Mono", Monaco, Consolas, "Ubuntu Mono", "Liberation Mono", "Courier New", monospace';
const codeFontStyle = { "--diffs-font-family": codeFont, fontFamily: codeFont } as CSSProperties;
const undisplayableText = "This file's diff could not be displayed.";

class FileBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  override state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  override render() {
    return this.state.failed ? <p className="px-3 py-2 text-sm text-neutral-500">{undisplayableText}</p> : this.props.children;
  }
}

/** Mounts a file's diff only once it comes near the view, so a long diff costs only what is looked at. */
function NearView({ children, forced, estimate }: { children: ReactNode; forced: boolean; estimate: number }) {
  const holder = useRef<HTMLDivElement>(null);
  // Without an observer (tests, old engines) everything is drawn at once.
  const [near, setNear] = useState(() => typeof IntersectionObserver === "undefined");
  useEffect(() => {
    const element = holder.current;
    if (element === null || near) return;
    const observer = new IntersectionObserver(
      (records) => {
        if (records.some((record) => record.isIntersecting)) setNear(true);
      },
      { rootMargin: "1200px 0px" },
    );
    observer.observe(element);
    return () => {
      observer.disconnect();
    };
  }, [near]);
  return (
    <div ref={holder} style={near || forced ? undefined : { minHeight: estimate }}>
      {near || forced ? children : null}
    </div>
  );
}

function DrawnFileView({
  drawn,
  reviewer,
  generatedAt,
  forced,
}: {
  drawn: DrawnFile;
  reviewer: string;
  generatedAt: string;
  forced: boolean;
}) {
  // Boxed: the renderer's metadata type would split a union payload apart.
  const annotations: DiffLineAnnotation<{ remark: Remark }>[] = drawn.annotations.map((annotation) => ({
    side: annotation.side,
    lineNumber: annotation.lineNumber,
    metadata: { remark: annotation.remark },
  }));
  const lines = drawn.patch.split("\n").length;
  return (
    <section aria-label={drawn.file.path} className="space-y-2">
      <div className="overflow-hidden rounded-md border border-border" style={codeFontStyle}>
        <FileBoundary>
          <NearView forced={forced} estimate={Math.min(lines, 400) * 20}>
            <PatchDiff<{ remark: Remark }>
              patch={drawn.patch}
              options={{ diffStyle: "split" }}
              lineAnnotations={annotations}
              renderAnnotation={(annotation) => (
                <div className="p-2">
                  <RemarkView remark={annotation.metadata.remark} reviewer={reviewer} generatedAt={generatedAt} />
                </div>
              )}
            />
          </NearView>
        </FileBoundary>
      </div>
      <ConversationList
        title="Conversations outside this visible hunk"
        remarks={drawn.outside}
        reviewer={reviewer}
        generatedAt={generatedAt}
      />
    </section>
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
  const placed = useMemo(() => placeRemarks(diff.reviewThreads, run?.content.findings ?? []), [diff, run]);
  const layout = useMemo(() => layoutDiff(diff.files, placed.threads, placed.findings), [diff, placed]);
  const entries = useMemo(() => navigatorEntries(placed.threads, placed.findings, reviewer), [placed, reviewer]);
  const [forced, setForced] = useState(false);
  const pending = useRef<string | null>(null);
  useEffect(() => {
    if (forced && pending.current !== null) {
      moveToAnchor(pending.current);
      pending.current = null;
    }
  }, [forced]);
  const move = (id: string) => {
    if (document.getElementById(id) === null && !forced) {
      pending.current = id;
      setForced(true);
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
                reviewer={reviewer}
                generatedAt={generatedAt}
                forced={forced}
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
