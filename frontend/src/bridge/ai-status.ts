import { queryOptions } from "@tanstack/react-query";
import { z } from "zod";
import { invoke } from "./invoke";
import { queryKeys } from "./query-keys";

/**
 * How often a pending call's wait is asked about. The status is a quick read of
 * the core's counters, and a second is as soon as a person notices a change.
 */
export const aiStatusPollMs = 1_000;

/** A local code review of one pull request in this process: none, running, or queued behind other reviews. */
export const aiReviewStatusSchema = z.strictObject({
  state: z.enum(["idle", "running", "waiting"]),
  /** The sentence to show while the review waits for a slot; null otherwise. */
  statusText: z.string().nullable(),
});
export type AiReviewStatus = z.infer<typeof aiReviewStatusSchema>;

const slotCountsSchema = z.strictObject({
  running: z.number().int().nonnegative(),
  waiting: z.number().int().nonnegative(),
});

/** The model-call slots of the whole process: short calls and reviews are limited apart. */
export const aiCallStatusSchema = z.strictObject({
  modelCalls: slotCountsSchema,
  reviews: slotCountsSchema,
  /** The sentence to show while a short call waits for a slot; null while none waits. */
  statusText: z.string().nullable(),
});
export type AiCallStatus = z.infer<typeof aiCallStatusSchema>;

export function getDesktopAiReviewStatus(pullRequestId: string): Promise<AiReviewStatus> {
  return invoke("getDesktopAiReviewStatus", { pullRequestId }, aiReviewStatusSchema);
}

export function getDesktopAiCallStatus(): Promise<AiCallStatus> {
  return invoke("getDesktopAiCallStatus", {}, aiCallStatusSchema);
}

// Both are polled only by a view shown while its call is pending, and dropped
// as soon as that view goes: an answer kept from an earlier wait would
// otherwise flash "waiting" at the start of the next call.
const pendingPoll = { staleTime: 0, gcTime: 0, refetchInterval: aiStatusPollMs } as const;

export function aiReviewStatusQuery(pullRequestId: string) {
  return queryOptions({
    queryKey: queryKeys.aiReviewStatus(pullRequestId),
    queryFn: () => getDesktopAiReviewStatus(pullRequestId),
    ...pendingPoll,
  });
}

export const aiCallStatusQuery = queryOptions({
  queryKey: queryKeys.aiCallStatus,
  queryFn: getDesktopAiCallStatus,
  ...pendingPoll,
});
