import type { ReactNode } from "react";

// Stands in for the diff renderer, which draws into a shadow root with
// workers: each patch becomes a marker holding its annotations, which is what
// the tests of the viewer and the tab look at.
export function PatchDiff({
  patch,
  lineAnnotations,
  renderAnnotation,
}: {
  patch: string;
  lineAnnotations: { side: string; lineNumber: number }[];
  renderAnnotation: (annotation: unknown) => ReactNode;
}) {
  return (
    <div data-testid="patch" data-patch={patch}>
      {lineAnnotations.map((annotation) => (
        <div key={`${annotation.side}:${String(annotation.lineNumber)}`}>{renderAnnotation(annotation)}</div>
      ))}
    </div>
  );
}

export function WorkerPoolContextProvider({ children }: { children: ReactNode }) {
  return children;
}
