import { queryOptions } from "@tanstack/react-query";
import { invoke } from "./invoke";
import { queryKeys } from "./query-keys";

export interface SyncRequest {
  /** The board filter query; absent when there is no filter. */
  githubSearchQuery?: string;
  force?: boolean;
}

export type SyncStatusKind = "synced" | "already-fresh" | "no-credentials";

export interface SyncResult {
  status: SyncStatusKind;
  /** After a run that synced: pull requests whose detail GitHub would not give. */
  unreadablePullRequests?: number;
}

export interface SyncStatus {
  /** When the latest successful sync run finished. */
  lastSyncedAt?: string;
  /** How many pull requests that run could not read. */
  unreadablePullRequests?: number;
}

export function syncDesktopGithubData(request: SyncRequest): Promise<SyncResult> {
  return invoke<SyncResult>("syncDesktopGithubData", { ...request });
}

export function getDesktopSyncStatus(): Promise<SyncStatus> {
  return invoke<SyncStatus>("getDesktopSyncStatus");
}

export const syncStatusQuery = queryOptions({
  queryKey: queryKeys.syncStatus,
  queryFn: getDesktopSyncStatus,
});
