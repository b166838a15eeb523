import { queryOptions } from "@tanstack/react-query";
import { z } from "zod";
import { invoke } from "./invoke";
import { queryKeys } from "./query-keys";
import { absentOr } from "./result-shape";

/** Who the pull request is waiting on, from the viewer's side. */
export const waitingOnSchema = z.enum(["you", "author", "none"]);
export type WaitingOn = z.infer<typeof waitingOnSchema>;
export const waitingUrgencySchema = z.enum(["none", "elevated", "overdue"]);
export type WaitingUrgency = z.infer<typeof waitingUrgencySchema>;
export const workflowStateSchema = z.enum([
  "needs_review",
  "updated_since_review",
  "waiting_on_author",
  "needs_thread_attention",
  "approved",
  "stale",
  "watching",
  "inactive",
]);
export type WorkflowState = z.infer<typeof workflowStateSchema>;
export const checksStateSchema = z.enum(["success", "failure", "pending"]);
export type ChecksState = z.infer<typeof checksStateSchema>;

export const boardLabelSchema = z.strictObject({
  name: z.string(),
  /** Six hex digits, with or without "#", as GitHub sends it; not guaranteed well-formed. */
  color: absentOr(z.string()),
  description: absentOr(z.string()),
});
export type BoardLabel = z.infer<typeof boardLabelSchema>;

export const sinceLastReviewCommitSchema = z.strictObject({
  id: z.string(),
  title: z.string(),
  occurredAt: z.string(),
});
export type SinceLastReviewCommit = z.infer<typeof sinceLastReviewCommitSchema>;

export const sinceLastReviewSchema = z.strictObject({
  decision: z.string(),
  /** Relative time text. */
  reviewedAt: z.string(),
  commits: z.array(sinceLastReviewCommitSchema),
  replyCount: z.number(),
  threadsResolvedCount: z.number(),
});
export type SinceLastReview = z.infer<typeof sinceLastReviewSchema>;

export const pullRequestSizeSchema = z.strictObject({
  additions: z.number(),
  deletions: z.number(),
  lineCount: z.number(),
  fileCount: absentOr(z.number()),
  bucket: z.string(),
});
export type PullRequestSize = z.infer<typeof pullRequestSizeSchema>;

export const checksSummarySchema = z.strictObject({
  state: checksStateSchema,
  totalCount: absentOr(z.number()),
});
export type ChecksSummary = z.infer<typeof checksSummarySchema>;

export const otherReviewerSchema = z.strictObject({
  login: z.string(),
  name: absentOr(z.string()),
  avatarUrl: absentOr(z.string()),
  /** The reviewer's latest decision, or "pending" for an open request. */
  decision: z.string(),
});
export type OtherReviewer = z.infer<typeof otherReviewerSchema>;

export const reviewThreadItemSchema = z.strictObject({
  id: z.string(),
  status: z.enum(["resolved", "unresolved"]),
  excerpt: z.string(),
  awaitingYourReply: z.boolean(),
  isOutdated: z.boolean(),
  lastActorLogin: absentOr(z.string()),
  lastActorName: absentOr(z.string()),
});
export type ReviewThreadItem = z.infer<typeof reviewThreadItemSchema>;

export const activityEventItemSchema = z.strictObject({
  id: z.string(),
  type: z.string(),
  actor: z.string(),
  action: z.string(),
  occurredAt: z.string(),
  isNew: z.boolean(),
});
export type ActivityEventItem = z.infer<typeof activityEventItemSchema>;

/** One pull request as the board shows it, with its review state already derived by the core. */
export const boardItemSchema = z.strictObject({
  id: z.string(),
  repository: z.string(),
  number: z.number(),
  title: z.string(),
  description: absentOr(z.string()),
  url: z.string(),
  state: z.string(),
  authorLogin: z.string(),
  authorName: absentOr(z.string()),
  authorAvatarUrl: absentOr(z.string()),
  labels: z.array(boardLabelSchema),
  workflowState: workflowStateSchema,
  reason: z.string(),
  unansweredReviewRequest: z.boolean(),
  laneId: z.string(),
  waitingOn: waitingOnSchema,
  /** Compact age text ("3h", "2d"). */
  waitingAge: z.string(),
  waitingUrgency: waitingUrgencySchema,
  /** True when the turn came from an AI verdict rather than the structural derivation. */
  turnInferred: z.boolean(),
  turnRationale: absentOr(z.string()),
  turnConfidence: absentOr(z.string()),
  /** Relative time texts. */
  updatedAt: z.string(),
  openedAt: z.string(),
  updatedAtIso: z.string(),
  lastSeenAt: z.string(),
  lastSeenAtIso: absentOr(z.string()),
  sinceYouLookedAtIso: absentOr(z.string()),
  userLastReviewDecision: z.string(),
  sinceLastReview: absentOr(sinceLastReviewSchema),
  approvalStale: z.boolean(),
  reviewRounds: z.number(),
  size: absentOr(pullRequestSizeSchema),
  checks: absentOr(checksSummarySchema),
  otherReviewers: z.array(otherReviewerSchema),
  unseenEventCount: z.number(),
  newCommitCount: z.number(),
  newReplyCount: z.number(),
  unresolvedThreadCount: z.number(),
  totalThreadCount: z.number(),
  reviewThreads: z.array(reviewThreadItemSchema),
  activityEvents: z.array(activityEventItemSchema),
});
export type BoardItem = z.infer<typeof boardItemSchema>;

/** Counts over every open board item, not only the ones the digest lists. */
export const boardMetricsSchema = z.strictObject({
  openReviewCount: z.number(),
  repositoryCount: z.number(),
  yourMoveCount: z.number(),
  waitingOnAuthorCount: z.number(),
  stalledCount: z.number(),
  activeSinceLastVisitCount: z.number(),
  omittedCount: z.number(),
  sinceVisitLabel: absentOr(z.string()),
});
export type BoardMetrics = z.infer<typeof boardMetricsSchema>;

export const digestOtherReviewerSchema = z.strictObject({
  login: z.string(),
  decision: z.string(),
});
export type DigestOtherReviewer = z.infer<typeof digestOtherReviewerSchema>;

export const digestSinceLastReviewSchema = z.strictObject({
  decision: z.string(),
  reviewedAt: z.string(),
  commitCount: z.number(),
  replyCount: z.number(),
  threadsResolvedCount: z.number(),
});
export type DigestSinceLastReview = z.infer<typeof digestSinceLastReviewSchema>;

export const digestThreadSchema = z.strictObject({
  excerpt: z.string(),
  lastActorLogin: absentOr(z.string()),
  awaitingYourReply: z.boolean(),
});
export type DigestThread = z.infer<typeof digestThreadSchema>;

export const discussionExcerptSchema = z.strictObject({
  actor: z.string(),
  body: z.string(),
  occurredAt: z.string(),
  source: z.string(),
  filePath: absentOr(z.string()),
  line: absentOr(z.number()),
});
export type DiscussionExcerpt = z.infer<typeof discussionExcerptSchema>;

/** One open board item as the digest lists it: compact, with the stalled verdict already taken. */
export const boardDigestItemSchema = z.strictObject({
  id: z.string(),
  repository: z.string(),
  number: z.number(),
  title: z.string(),
  description: absentOr(z.string()),
  authorLogin: z.string(),
  waitingOn: waitingOnSchema,
  waitingAge: z.string(),
  waitingUrgency: waitingUrgencySchema,
  isStalled: z.boolean(),
  openedAt: z.string(),
  updatedAt: z.string(),
  updatedAtIso: z.string(),
  state: z.string(),
  reason: z.string(),
  turnRationale: absentOr(z.string()),
  turnConfidence: absentOr(z.string()),
  additions: absentOr(z.number()),
  deletions: absentOr(z.number()),
  fileCount: absentOr(z.number()),
  newCommitCount: z.number(),
  newReplyCount: z.number(),
  viewerNeverLooked: z.boolean(),
  unresolvedThreadCount: z.number(),
  totalThreadCount: z.number(),
  awaitingYourReplyCount: z.number(),
  reviewRounds: z.number(),
  checksState: absentOr(checksStateSchema),
  approvalStale: z.boolean(),
  userLastReviewDecision: z.string(),
  /** Names of the first labels only. */
  labels: z.array(z.string()),
  otherReviewers: z.array(digestOtherReviewerSchema),
  sinceLastReview: absentOr(digestSinceLastReviewSchema),
  /** "login action", newest first. */
  unseenEvents: z.array(z.string()),
  unresolvedThreads: z.array(digestThreadSchema),
  discussionExcerpts: absentOr(z.array(discussionExcerptSchema)),
});
export type BoardDigestItem = z.infer<typeof boardDigestItemSchema>;

/** The compact, prioritised summary of the open board: metrics plus at most 30 items. */
export const boardDigestSchema = z.strictObject({
  metrics: boardMetricsSchema,
  items: z.array(boardDigestItemSchema),
});
export type BoardDigest = z.infer<typeof boardDigestSchema>;

/** What the host's tray menu lists: the user's own moves, at most five. */
export const trayQueueEntrySchema = z.strictObject({
  repository: z.string(),
  number: z.number(),
  title: z.string(),
  url: z.string(),
});
export type TrayQueueEntry = z.infer<typeof trayQueueEntrySchema>;

/** A pull request put aside: it wakes at `wakesAt` (when set) or at new activity by someone else. */
export const snoozeSchema = z.strictObject({
  snoozedAt: z.string(),
  /** ISO time; absent for "until something new happens". */
  wakesAt: absentOr(z.string()),
});
export type Snooze = z.infer<typeof snoozeSchema>;

export const snoozedBoardItemSchema = z.strictObject({
  item: boardItemSchema,
  snooze: snoozeSchema,
});
export type SnoozedBoardItem = z.infer<typeof snoozedBoardItemSchema>;

export const desktopBoardSchema = z.strictObject({
  /** Board members only: active items first, then inactive ones; snoozed ones are left out. */
  items: z.array(boardItemSchema),
  digest: boardDigestSchema,
  trayQueue: z.array(trayQueueEntrySchema),
  /**
   * The snoozed board items, soonest to wake first. The core always sends it; a
   * board built by hand without it has none.
   */
  snoozed: absentOr(z.array(snoozedBoardItemSchema)),
  /** The last turn inference failure, while AI is on and it has not been cleared by a full run. */
  turnInferenceError: absentOr(z.string()),
});
export type DesktopBoard = z.infer<typeof desktopBoardSchema>;

export interface DesktopBoardRequest {
  /** The board filter query; absent or empty means the default board. */
  githubSearchQuery?: string;
  /** Relative time text of the previous visit, carried into the digest. */
  sinceVisitLabel?: string;
}

export function getDesktopBoard(request: DesktopBoardRequest = {}): Promise<DesktopBoard> {
  return invoke("getDesktopBoard", { ...request }, desktopBoardSchema);
}

/** The board of a filter query ("" for none); an empty query is sent as an absent one. */
export function boardQuery(githubSearchQuery: string) {
  const trimmed = githubSearchQuery.trim();
  return queryOptions({
    queryKey: queryKeys.board(trimmed),
    queryFn: () => getDesktopBoard(trimmed === "" ? {} : { githubSearchQuery: trimmed }),
  });
}
