import { useMutation, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useCallback } from "react";
import { generateDesktopAiDashboard } from "../../bridge/ai-dashboard";
import type { BoardDigest } from "../../bridge/board";
import { dashboardRegenerationMutationKey, queryKeys } from "../../bridge/query-keys";

export const notReadyText = "Background dashboard generation is not ready yet.";
export const noOpenReviewsText = "There are no open reviews to brief right now.";

/**
 * Settings' "Hard regenerate dashboard": a forced dashboard without briefs for
 * the board as read now (undefined while it has not loaded). Refusals are
 * thrown at once; the run itself reports through the AI progress, so it goes
 * on, and shows, after the user has moved to the dashboard.
 */
export function useRegenerateDashboard(): (digest: BoardDigest | undefined) => void {
  const queryClient = useQueryClient();
  const { mutate } = useMutation({
    mutationKey: dashboardRegenerationMutationKey,
    mutationFn: async (digest: BoardDigest) => {
      await generateDesktopAiDashboard(digest, true);
      // The board applies the fresh turn verdicts, the dashboard query its new answer.
      await Promise.all([
        queryClient.invalidateQueries({ queryKey: queryKeys.aiDashboardAll }),
        queryClient.invalidateQueries({ queryKey: queryKeys.boardAll }),
      ]);
    },
  });
  return useCallback(
    (digest) => {
      if (digest === undefined) throw new Error(notReadyText);
      if (digest.items.length === 0) throw new Error(noOpenReviewsText);
      mutate(digest);
    },
    [mutate],
  );
}

/**
 * Forgets the outcomes of finished forced dashboards, once the core's pass has
 * written anew: an old failure must not come back when that pass goes idle.
 */
export function forgetFinishedRegenerations(queryClient: QueryClient): void {
  const cache = queryClient.getMutationCache();
  for (const mutation of cache.findAll({ mutationKey: dashboardRegenerationMutationKey })) {
    if (mutation.state.status !== "pending") cache.remove(mutation);
  }
}
