import { useIsMutating, useMutation, useQuery } from "@tanstack/react-query";
import { useCallback, useEffect, useState } from "react";
import { githubSettingsQuery } from "../../bridge/github-settings";
import { githubSyncMutationKey, syncNowMutationKey, syncQueryMutationKey } from "../../bridge/query-keys";
import { syncStatusQuery, type SyncFailure, type SyncRequest, type SyncResult } from "../../bridge/sync";
import { syncRequest } from "./sync-action";
import { dashboardSyncLabel } from "./sync-text";

/** A forced sync of one given query; its behaviour (invalidations, failure) is registered with the query client. */
export function useSyncAction() {
  return useMutation<SyncResult, Error, SyncRequest>({ mutationKey: syncQueryMutationKey });
}

/** "Sync now": a forced cycle of the core for the stored board filter. */
export function useSyncNowAction() {
  return useMutation<SyncResult>({ mutationKey: syncNowMutationKey });
}

export interface SyncStatusAccessor {
  lastSyncedAt: string | undefined;
  /** Pull requests the last successful run could not read. */
  unreadablePullRequests: number | undefined;
  /** The syncs that failed since the last success, as the core booked them. */
  lastFailure: SyncFailure | undefined;
  isLoading: boolean;
  /** True while any sync runs: the core's own, or one the page asked for and is waiting on. */
  isSyncing: boolean;
  /** Starts a forced sync for the stored board filter. */
  syncNow: () => void;
  /** Runs a forced sync for `query`; resolves with its result or rejects with its failure. */
  syncQuery: (query: string) => Promise<SyncResult>;
}

export function useSyncStatus(): SyncStatusAccessor {
  const status = useQuery(syncStatusQuery);
  // The page's own calls count from the click on, before the core's status says so.
  const asked = useIsMutating({ mutationKey: githubSyncMutationKey }) > 0;
  const isSyncing = asked || status.data?.syncing === true;
  const { mutate: syncNowMutate } = useSyncNowAction();
  const { mutateAsync } = useSyncAction();
  const syncNow = useCallback(() => {
    syncNowMutate();
  }, [syncNowMutate]);
  const syncQuery = useCallback((next: string) => mutateAsync(syncRequest(next, true)), [mutateAsync]);
  return {
    lastSyncedAt: status.data?.lastSyncedAt,
    unreadablePullRequests: status.data?.unreadablePullRequests,
    lastFailure: status.data?.lastFailure,
    isLoading: status.isLoading,
    isSyncing,
    syncNow,
    syncQuery,
  };
}

/** The current time, refreshed every `intervalMs` so relative texts move on by themselves. */
export function useNow(intervalMs = 30_000): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => {
      setNow(Date.now());
    }, intervalMs);
    return () => {
      clearInterval(timer);
    };
  }, [intervalMs]);
  return now;
}

/** The dashboard's sync label ("synced 5m ago" …) for the current moment. */
export function useDashboardSyncLabel(): string {
  const { lastSyncedAt, isLoading, isSyncing } = useSyncStatus();
  const settings = useQuery(githubSettingsQuery);
  const now = useNow();
  return dashboardSyncLabel({
    isSyncing,
    isLoading: isLoading || settings.isLoading,
    tokenConfigured: settings.data?.tokenConfigured === true,
    lastSyncedAt,
    now,
  });
}
