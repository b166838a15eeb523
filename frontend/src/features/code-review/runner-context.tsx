import { createContext, useCallback, useContext, useSyncExternalStore, type ReactNode } from "react";
import { appCodeReviewRunner, runnerNotAvailableMessage, type CodeReviewRunner, type RunState } from "./code-review-runner";

const RunnerContext = createContext<CodeReviewRunner | null>(null);

/** Offers the app's code-review runner to the screens below; the root frame places it. */
export function CodeReviewRunnerProvider({
  children,
  runner = appCodeReviewRunner(),
}: {
  children: ReactNode;
  runner?: CodeReviewRunner;
}) {
  return <RunnerContext.Provider value={runner}>{children}</RunnerContext.Provider>;
}

// eslint-disable-next-line react-refresh/only-export-components
export function useCodeReviewRunner(): CodeReviewRunner {
  const runner = useContext(RunnerContext);
  if (runner === null) throw new Error(runnerNotAvailableMessage);
  return runner;
}

/** The run state of one pull request, re-read after every change the runner publishes. */
// eslint-disable-next-line react-refresh/only-export-components
export function useRunState(pullRequestId: string): RunState {
  const runner = useCodeReviewRunner();
  const read = useCallback(() => runner.getRunState(pullRequestId), [runner, pullRequestId]);
  const subscribe = useCallback((listener: () => void) => runner.subscribe(listener), [runner]);
  return useSyncExternalStore(subscribe, read, read);
}
