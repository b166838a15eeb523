import type { SyncFailure } from "../../bridge/sync";

/** What the dashboard knows about syncing when it draws its label. */
export interface SyncLabelInput {
  isSyncing: boolean;
  /** The sync status or the GitHub settings are still loading. */
  isLoading: boolean;
  tokenConfigured: boolean;
  lastSyncedAt?: string | undefined;
  now: number;
}

const minute = 60_000;
const hour = 60 * minute;
const day = 24 * hour;

/** The dashboard's short sync label; the first condition that holds decides it. */
export function dashboardSyncLabel({ isSyncing, isLoading, tokenConfigured, lastSyncedAt, now }: SyncLabelInput): string {
  if (isSyncing) return "syncing with GitHub…";
  if (isLoading) return "checking recent syncs…";
  if (!tokenConfigured) return "local data only";
  const syncedAt = lastSyncedAt === undefined ? Number.NaN : Date.parse(lastSyncedAt);
  if (Number.isNaN(syncedAt)) return "not synced yet";
  // A clock that went backwards (or a sync stamped in the future) reads as just now.
  const elapsed = Math.max(0, now - syncedAt);
  if (elapsed < minute) return "synced just now";
  if (elapsed < hour) return `synced ${String(Math.floor(elapsed / minute))}m ago`;
  if (elapsed < day) return `synced ${String(Math.floor(elapsed / hour))}h ago`;
  return `synced ${String(Math.floor(elapsed / day))}d ago`;
}

/** What the sync status says of the latest runs. */
export interface SyncRunsInput {
  isSyncing: boolean;
  lastSyncedAt?: string | undefined;
  lastFailure?: SyncFailure | undefined;
}

/** The amber notice after the sync label while the latest sync failed; its tooltip is the failure's sentence. */
export const lastSyncFailedText = " · last sync failed";

/**
 * The failure to report beside the sync label: the latest run failed after
 * the last success, and no sync is running to settle it.
 */
export function reportedSyncFailure({ isSyncing, lastSyncedAt, lastFailure }: SyncRunsInput): SyncFailure | undefined {
  if (isSyncing || lastFailure === undefined) return undefined;
  const syncedAt = lastSyncedAt === undefined ? Number.NaN : Date.parse(lastSyncedAt);
  const failedAt = Date.parse(lastFailure.failedAt);
  if (!Number.isNaN(syncedAt) && !Number.isNaN(failedAt) && failedAt < syncedAt) return undefined;
  return lastFailure;
}

/** The amber addition to the sync label when the last run could not read some pull requests; empty otherwise. */
export function unreadablePullRequestsText(count: number | undefined): string {
  if (count === undefined || !Number.isInteger(count) || count <= 0) return "";
  return ` · ${String(count)} ${count === 1 ? "pull request" : "pull requests"} could not be read`;
}
