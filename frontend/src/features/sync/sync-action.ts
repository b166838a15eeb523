import type { QueryClient } from "@tanstack/react-query";
import { githubSyncMutationKey, queryKeys } from "../../bridge/query-keys";
import { syncDesktopGithubData, type SyncRequest, type SyncResult } from "../../bridge/sync";
import { notifySyncSuccess } from "./sync-subscribers";

/** The sync request for a board filter query: no filter is sent as an absent query. */
export function syncRequest(query: string, force = false): SyncRequest {
  const trimmed = query.trim();
  const request: SyncRequest = trimmed === "" ? {} : { githubSearchQuery: trimmed };
  if (force) request.force = true;
  return request;
}

/**
 * Registers the sync action under its key, so every caller (controller, tray,
 * buttons, settings) shares one definition and screens can watch all of them.
 * After a sync that ran, everything derived from the cache is read again before
 * the subscribers hear of it, so they see the new data.
 */
export function registerSyncAction(queryClient: QueryClient): void {
  queryClient.setMutationDefaults(githubSyncMutationKey, {
    mutationFn: (request: SyncRequest) => syncDesktopGithubData(request),
    onSuccess: async (result: SyncResult) => {
      if (result.status === "no-credentials") return;
      if (result.status === "synced") {
        await Promise.all(
          [
            queryKeys.reviewerInboxAll,
            queryKeys.pullRequestAll,
            queryKeys.boardState,
            queryKeys.syncStatus,
            queryKeys.boardAll,
            // A brief reads as stale once its pull request moved; so does a
            // code review, and its diff is another one.
            queryKeys.aiPrBriefAll,
            queryKeys.aiReviewsAll,
            queryKeys.pullRequestDiffAll,
          ].map((queryKey) => queryClient.invalidateQueries({ queryKey })),
        );
      }
      notifySyncSuccess(result);
    },
  });
}
