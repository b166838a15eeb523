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

/** How far the running sync has come, when the core knows. */
export const syncProgressSchema = z.strictObject({
  phase: z.enum(["listing", "details", "refreshing", "ingesting"]),
  done: z.number(),
  total: z.number(),
});
export type SyncProgress = z.infer<typeof syncProgressSchema>;

/** The core's background AI pass: at work, or stopped by an error that waits for the next pass. */
export const backgroundAiProgressSchema = z.discriminatedUnion("kind", [
  z.strictObject({ kind: z.literal("dashboard") }),
  z.strictObject({ kind: z.literal("brief"), index: z.number(), total: z.number() }),
  z.strictObject({ kind: z.literal("error"), message: z.string() }),
]);
export type BackgroundAiProgress = z.infer<typeof backgroundAiProgressSchema>;

export const syncStatusSchema = z.strictObject({
  /** When the latest successful sync run finished. */
  lastSyncedAt: absentOr(z.string()),
  /** How many pull requests that run could not read. */
  unreadablePullRequests: absentOr(z.number()),
  /** Absent while no sync failed since the latest success. */
  lastFailure: absentOr(syncFailureSchema),
  /** A sync runs, whoever started it. */
  syncing: z.boolean(),
  /** Only while syncing, when known. */
  progress: absentOr(syncProgressSchema),
  /** Absent while the background AI pass is idle. */
  aiProgress: absentOr(backgroundAiProgressSchema),
  /** The pull request the automatic code review is working on; absent while it is idle. */
  reviewProgress: absentOr(z.strictObject({ pullRequestId: z.string() })),
});
export type SyncStatus = z.infer<typeof syncStatusSchema>;

export function syncDesktopGithubData(request: SyncRequest): Promise<SyncResult> {
  return invoke("syncDesktopGithubData", { ...request }, syncResultSchema);
}

/**
 * A forced cycle of the core for the stored board filter (joining one that
 * runs). Resolves with the sync step's result as soon as that step ends, or
 * rejects with its failure; the AI and review passes go on after it.
 */
export function syncDesktopNow(): Promise<SyncResult> {
  return invoke("syncDesktopNow", {}, syncResultSchema);
}

export function getDesktopSyncStatus(): Promise<SyncStatus> {
  return invoke("getDesktopSyncStatus", {}, syncStatusSchema);
}

export const syncStatusQuery = queryOptions({
  queryKey: queryKeys.syncStatus,
  queryFn: getDesktopSyncStatus,
});
