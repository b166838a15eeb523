import { queryOptions } from "@tanstack/react-query";
import { z } from "zod";
import { invoke } from "./invoke";
import { queryKeys } from "./query-keys";
import { absentOr } from "./result-shape";

export interface SyncRequest {
  /** The board filter query; absent when there is no filter. */
  githubSearchQuery?: string;
  force?: boolean;
}

export const syncStatusKindSchema = z.enum(["synced", "already-fresh", "no-credentials"]);
export type SyncStatusKind = z.infer<typeof syncStatusKindSchema>;

export const syncResultSchema = z.strictObject({
  status: syncStatusKindSchema,
  /** After a run that synced: pull requests whose detail GitHub would not give. */
  unreadablePullRequests: absentOr(z.number()),
});
export type SyncResult = z.infer<typeof syncResultSchema>;

/** The syncs that failed since the latest success. */
export const syncFailureSchema = z.strictObject({
  /** When the latest of them failed. */
  failedAt: z.string(),
  /** When the first of them failed. */
  failingSince: z.string(),
  /** The latest one's sentence. */
  error: z.string(),
});
export type SyncFailure = z.infer<typeof syncFailureSchema>;

export const syncStatusSchema = z.strictObject({
  /** When the latest successful sync run finished. */
  lastSyncedAt: absentOr(z.string()),
  /** How many pull requests that run could not read. */
  unreadablePullRequests: absentOr(z.number()),
  /** Absent while no sync failed since the latest success. */
  lastFailure: absentOr(syncFailureSchema),
});
export type SyncStatus = z.infer<typeof syncStatusSchema>;

export function syncDesktopGithubData(request: SyncRequest): Promise<SyncResult> {
  return invoke("syncDesktopGithubData", { ...request }, syncResultSchema);
}

export function getDesktopSyncStatus(): Promise<SyncStatus> {
  return invoke("getDesktopSyncStatus", {}, syncStatusSchema);
}

export const syncStatusQuery = queryOptions({
  queryKey: queryKeys.syncStatus,
  queryFn: getDesktopSyncStatus,
});
