import type { QueryClient } from "@tanstack/react-query";
import { queryKeys, syncNowMutationKey, syncQueryMutationKey } from "../../bridge/query-keys";
import { syncDesktopGithubData, syncDesktopNow, type SyncRequest, type SyncResult, type SyncStatus } from "../../bridge/sync";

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
 * Reads again everything a sync that wrote new data may have changed: the
 * board and what is built from it; a brief reads as stale once its pull
 * request moved, so does a code review, and its diff is another one.
 */
export function refreshAfterBoardChange(queryClient: QueryClient): Promise<unknown> {
  return Promise.all(
    [
      queryKeys.reviewerInboxAll,
      queryKeys.pullRequestAll,
      queryKeys.boardState,
      queryKeys.syncStatus,
      queryKeys.statusReport,
      queryKeys.boardAll,
      queryKeys.aiPrBriefAll,
      queryKeys.aiReviewsAll,
      queryKeys.pullRequestDiffAll,
    ].map((queryKey) => queryClient.invalidateQueries({ queryKey })),
  );
}

// A failed sync shows in the sync status at once, then the core's own record
// of it is read; not awaited, so the failure shows before the read returns.
function showSyncFailure(queryClient: QueryClient, failure: Error): void {
  queryClient.setQueryData<SyncStatus>(queryKeys.syncStatus, (status) =>
    status === undefined ? undefined : withSyncFailure(status, failure.message, new Date().toISOString()),
  );
  void queryClient.invalidateQueries({ queryKey: queryKeys.syncStatus });
  void queryClient.invalidateQueries({ queryKey: queryKeys.statusReport });
}

/**
 * Registers the page's two sync actions under their keys, so every caller
 * shares one definition and screens can watch all of them. "Sync now" asks
 * the core for a forced cycle: what it changes arrives as the core's events.
 * A sync of one given query is the page's own call, so the page reads again
 * what it changed itself.
 */
export function registerSyncActions(queryClient: QueryClient): void {
  queryClient.setMutationDefaults(syncNowMutationKey, {
    mutationFn: () => syncDesktopNow(),
    onSuccess: () => {
      void queryClient.invalidateQueries({ queryKey: queryKeys.syncStatus });
    },
    onError: (failure: Error) => {
      showSyncFailure(queryClient, failure);
    },
  });
  queryClient.setMutationDefaults(syncQueryMutationKey, {
    mutationFn: (request: SyncRequest) => syncDesktopGithubData(request),
    onSuccess: async (result: SyncResult) => {
      if (result.status === "synced") await refreshAfterBoardChange(queryClient);
    },
    onError: (failure: Error) => {
      showSyncFailure(queryClient, failure);
    },
  });
}
