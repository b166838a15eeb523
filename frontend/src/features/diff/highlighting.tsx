import { WorkerPoolContextProvider } from "@pierre/diffs/react";
import DiffsWorker from "@pierre/diffs/worker/worker.js?worker";
import type { ReactNode } from "react";
import { pacedWorker } from "./paced-worker";

// Two workers: highlighting never blocks the page, and a large diff does not
// start a worker per core on a machine that also runs git and the agent.
const poolOptions = { workerFactory: () => pacedWorker(new DiffsWorker()), poolSize: 2 };
const highlighterOptions = {};

/** Syntax highlighting of every diff below runs in the shared pool of background workers. */
export function HighlightingWorkers({ children }: { children: ReactNode }) {
  return (
    <WorkerPoolContextProvider poolOptions={poolOptions} highlighterOptions={highlighterOptions}>
      {children}
    </WorkerPoolContextProvider>
  );
}
