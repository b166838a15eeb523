import { useIsMutating, useMutationState, useQuery } from "@tanstack/react-query";
import { dashboardRegenerationMutationKey } from "../../bridge/query-keys";
import { syncStatusQuery } from "../../bridge/sync";

/** Where the background AI work stands, as the dashboard header and Settings show it. */
export type AiProgress =
  | { kind: "idle" }
  | { kind: "dashboard" }
  | { kind: "brief"; index: number; total: number }
  | { kind: "error"; message: string };

export const backgroundErrorText = "Background updates paused after an error; the next sync retries.";

/** The text shown for the progress; empty while idle. An error names its cause after the sentence. */
export function backgroundProgressText(progress: AiProgress): string {
  switch (progress.kind) {
    case "idle":
      return "";
    case "dashboard":
      return "Updating the dashboard in the background...";
    case "brief":
      return `Updating briefs ${String(progress.index)} of ${String(progress.total)} in the background...`;
    case "error":
      return progress.message === "" ? backgroundErrorText : `${backgroundErrorText} ${progress.message}`;
  }
}

/** Whether Settings' forced dashboard, a call of this page, is pending. */
export function useDashboardRegenerating(): boolean {
  return useIsMutating({ mutationKey: dashboardRegenerationMutationKey }) > 0;
}

/**
 * The core's background AI pass as its sync status reports it; while that
 * pass is idle, Settings' forced dashboard: running, or failed when the
 * latest one failed.
 */
export function useAiProgress(): AiProgress {
  const reported = useQuery(syncStatusQuery).data?.aiProgress;
  const regenerating = useDashboardRegenerating();
  const outcomes = useMutationState({
    filters: { mutationKey: dashboardRegenerationMutationKey },
    select: (mutation) => (mutation.state.status === "error" ? (mutation.state.error?.message ?? "") : null),
  });
  if (reported !== undefined) return reported;
  if (regenerating) return { kind: "dashboard" };
  const latest = outcomes.at(-1);
  return latest === undefined || latest === null ? { kind: "idle" } : { kind: "error", message: latest };
}
