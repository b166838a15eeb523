import type { FileDiffMetadata } from "@pierre/diffs";
import type { ReactNode } from "react";

// Stands in for the diff renderer, which draws into a shadow root with
// workers: each parsed patch becomes a marker naming its file and hunks and
// holding its annotations, which is what the tests of the viewer and the tab
// look at.
export function FileDiff({
  fileDiff,
  lineAnnotations = [],
  renderAnnotation,
}: {
  fileDiff: FileDiffMetadata;
  lineAnnotations?: { side: string; lineNumber: number }[];
  renderAnnotation?: (annotation: unknown) => ReactNode;
}) {
  const hunks = fileDiff.hunks.map(
    (hunk) => `-${String(hunk.deletionStart)},${String(hunk.deletionCount)} +${String(hunk.additionStart)},${String(hunk.additionCount)}`,
  );
  return (
    <div data-testid="patch" data-file={fileDiff.name} data-hunks={hunks.join(" ")} data-lang={fileDiff.lang}>
      {lineAnnotations.map((annotation) => (
        <div key={`${annotation.side}:${String(annotation.lineNumber)}`}>{renderAnnotation?.(annotation)}</div>
      ))}
    </div>
  );
}

export function WorkerPoolContextProvider({ children }: { children: ReactNode }) {
  return children;
}


// A test fake, never hot-reloaded: it stands in for the whole module.
// eslint-disable-next-line react-refresh/only-export-components
export { useWorkerPool } from "./fake-worker-pool";
