import type { FileDiffMetadata } from "@pierre/diffs";

// The highlighting pool the viewer sees through the fake renderer: none
// unless a test hands one in.
export const pool: {
  current:
    | {
        primeDiffHighlightCache: (diff: FileDiffMetadata) => Promise<void>;
        getDiffResultCache: (diff: FileDiffMetadata) => object | undefined;
        getStats: () => { queuedTasks: number };
      }
    | undefined;
} = { current: undefined };

export function useWorkerPool() {
  return pool.current;
}
