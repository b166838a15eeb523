import type { QueryClient } from "@tanstack/react-query";
import { githubSyncMutationKey, queryKeys } from "../../bridge/query-keys";
import { syncDesktopGithubData, type SyncRequest, type SyncResult, type SyncStatus } from "../../bridge/sync";
import { notifySyncSuccess } from "./sync-subscribers";

/** The sync request for a board filter query: no filter is sent as an absent query. */
export function syncRequest(query: string, force = false): SyncRequest {
  const trimmed = query.trim();
  const request: SyncRequest = trimmed === "" ? {} : { githubSearchQuery: trimmed };
  if (force) request.force = true;
  return request;
}

/**
 * The sync status once a sync was refused with `error` at `failedAt`: the
 * failure it reports is that one, in the stretch of failures already under way.
 */
export function withSyncFailure(status: SyncStatus, error: string, failedAt: string): SyncStatus {
  return { ...status, lastFailure: { failedAt, failingSince: status.lastFailure?.failingSince ?? failedAt, error } };
}

/**
 * Registers the sync action under its key, so every caller (controller, tray,
 * buttons, settings) shares one definition and screens can watch all of them.
 * After a sync that ran, everything derived from the cache is read again before
 * the subscribers hear of it, so they see the new data. A failed sync shows in
 * the sync status at once, then the core's own record of it is read.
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
    onError: (failure: Error) => {
      queryClient.setQueryData<SyncStatus>(queryKeys.syncStatus, (status) =>
        status === undefined ? undefined : withSyncFailure(status, failure.message, new Date().toISOString()),
      );
      // Not awaited: the sync ends now, so its failure shows before the read returns.
      void queryClient.invalidateQueries({ queryKey: queryKeys.syncStatus });
    },
  });
}
