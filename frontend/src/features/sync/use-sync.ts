import { useIsMutating, useMutation, useQuery } from "@tanstack/react-query";
import { useCallback, useEffect, useState } from "react";
import { githubSettingsQuery } from "../../bridge/github-settings";
import { githubSyncMutationKey } from "../../bridge/query-keys";
import { syncStatusQuery, type SyncFailure, type SyncRequest, type SyncResult } from "../../bridge/sync";
import { useBoardFilterQuery } from "../../state/local-stores";
import { syncRequest } from "./sync-action";
import { dashboardSyncLabel } from "./sync-text";

/** The sync action; its behaviour (invalidations, subscribers) is registered with the query client. */
export function useSyncAction() {
  return useMutation<SyncResult, Error, SyncRequest>({ mutationKey: githubSyncMutationKey });
}

export interface SyncStatusAccessor {
  lastSyncedAt: string | undefined;
  /** Pull requests the last successful run could not read. */
  unreadablePullRequests: number | undefined;
  /** The syncs that failed since the last success, as the core booked them. */
  lastFailure: SyncFailure | undefined;
  isLoading: boolean;
  /** True while any sync runs, whoever started it. */
  isSyncing: boolean;
  /** Starts a forced sync for the current board filter. */
  syncNow: () => void;
  /** Runs a forced sync for `query`; resolves with its result or rejects with its failure. */
  syncQuery: (query: string) => Promise<SyncResult>;
}

export function useSyncStatus(): SyncStatusAccessor {
  const status = useQuery(syncStatusQuery);
  const isSyncing = useIsMutating({ mutationKey: githubSyncMutationKey }) > 0;
  const [query] = useBoardFilterQuery();
  const { mutate, mutateAsync } = useSyncAction();
  const syncNow = useCallback(() => {
    mutate(syncRequest(query, true));
  }, [mutate, query]);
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
