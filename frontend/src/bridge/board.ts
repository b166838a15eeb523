import { queryOptions } from "@tanstack/react-query";
import { invoke } from "./invoke";
import { queryKeys } from "./query-keys";

/** Who the pull request is waiting on, from the viewer's side. */
export type WaitingOn = "you" | "author" | "none";
export type WaitingUrgency = "none" | "elevated" | "overdue";
export type WorkflowState =
  | "needs_review"
  | "updated_since_review"
  | "waiting_on_author"
  | "needs_thread_attention"
  | "approved"
  | "stale"
  | "watching"
  | "inactive";
export type ChecksState = "success" | "failure" | "pending";

export interface BoardLabel {
  name: string;
  /** Six hex digits, with or without "#", as GitHub sends it; not guaranteed well-formed. */
  color?: string;
  description?: string;
}

export interface SinceLastReviewCommit {
  id: string;
  title: string;
  occurredAt: string;
}

export interface SinceLastReview {
  decision: string;
  /** Relative time text. */
  reviewedAt: string;
  commits: SinceLastReviewCommit[];
  replyCount: number;
  threadsResolvedCount: number;
}

export interface PullRequestSize {
  additions: number;
  deletions: number;
  lineCount: number;
  fileCount?: number;
  bucket: string;
}

export interface ChecksSummary {
  state: ChecksState;
  totalCount?: number;
}

export interface OtherReviewer {
  login: string;
  name?: string;
  avatarUrl?: string;
  /** The reviewer's latest decision, or "pending" for an open request. */
  decision: string;
}

export interface ReviewThreadItem {
  id: string;
  status: "resolved" | "unresolved";
  excerpt: string;
  awaitingYourReply: boolean;
  isOutdated: boolean;
  lastActorLogin?: string;
  lastActorName?: string;
}

export interface ActivityEventItem {
  id: string;
  type: string;
  actor: string;
  action: string;
  occurredAt: string;
  isNew: boolean;
}

/** One pull request as the board shows it, with its review state already derived by the core. */
export interface BoardItem {
  id: string;
  repository: string;
  number: number;
  title: string;
  description?: string;
  url: string;
  state: string;
  authorLogin: string;
  authorName?: string;
  authorAvatarUrl?: string;
  labels: BoardLabel[];
  workflowState: WorkflowState;
  reason: string;
  unansweredReviewRequest: boolean;
  laneId: string;
  waitingOn: WaitingOn;
  /** Compact age text ("3h", "2d"). */
  waitingAge: string;
  waitingUrgency: WaitingUrgency;
  /** True when the turn came from an AI verdict rather than the structural derivation. */
  turnInferred: boolean;
  turnRationale?: string;
  turnConfidence?: string;
  /** Relative time texts. */
  updatedAt: string;
  openedAt: string;
  updatedAtIso: string;
  lastSeenAt: string;
  lastSeenAtIso?: string;
  sinceYouLookedAtIso?: string;
  userLastReviewDecision: string;
  sinceLastReview?: SinceLastReview;
  approvalStale: boolean;
  reviewRounds: number;
  size?: PullRequestSize;
  checks?: ChecksSummary;
  otherReviewers: OtherReviewer[];
  unseenEventCount: number;
  newCommitCount: number;
  newReplyCount: number;
  unresolvedThreadCount: number;
  totalThreadCount: number;
  reviewThreads: ReviewThreadItem[];
  activityEvents: ActivityEventItem[];
}

/** Counts over every open board item, not only the ones the digest lists. */
export interface BoardMetrics {
  openReviewCount: number;
  repositoryCount: number;
  yourMoveCount: number;
  waitingOnAuthorCount: number;
  stalledCount: number;
  activeSinceLastVisitCount: number;
  omittedCount: number;
  sinceVisitLabel?: string;
}

export interface DigestOtherReviewer {
  login: string;
  decision: string;
}

export interface DigestSinceLastReview {
  decision: string;
  reviewedAt: string;
  commitCount: number;
  replyCount: number;
  threadsResolvedCount: number;
}

export interface DigestThread {
  excerpt: string;
  lastActorLogin?: string;
  awaitingYourReply: boolean;
}

export interface DiscussionExcerpt {
  actor: string;
  body: string;
  occurredAt: string;
  source: string;
  filePath?: string;
  line?: number;
}

/** One open board item as the digest lists it: compact, with the stalled verdict already taken. */
export interface BoardDigestItem {
  id: string;
  repository: string;
  number: number;
  title: string;
  description?: string;
  authorLogin: string;
  waitingOn: WaitingOn;
  waitingAge: string;
  waitingUrgency: WaitingUrgency;
  isStalled: boolean;
  openedAt: string;
  updatedAt: string;
  updatedAtIso: string;
  state: string;
  reason: string;
  turnRationale?: string;
  turnConfidence?: string;
  additions?: number;
  deletions?: number;
  fileCount?: number;
  newCommitCount: number;
  newReplyCount: number;
  viewerNeverLooked: boolean;
  unresolvedThreadCount: number;
  totalThreadCount: number;
  awaitingYourReplyCount: number;
  reviewRounds: number;
  checksState?: ChecksState;
  approvalStale: boolean;
  userLastReviewDecision: string;
  /** Names of the first labels only. */
  labels: string[];
  otherReviewers: DigestOtherReviewer[];
  sinceLastReview?: DigestSinceLastReview;
  /** "login action", newest first. */
  unseenEvents: string[];
  unresolvedThreads: DigestThread[];
  discussionExcerpts?: DiscussionExcerpt[];
}

/** The compact, prioritised summary of the open board: metrics plus at most 30 items. */
export interface BoardDigest {
  metrics: BoardMetrics;
  items: BoardDigestItem[];
}

/** What the host's tray menu lists: the user's own moves, at most five. */
export interface TrayQueueEntry {
  repository: string;
  number: number;
  title: string;
  url: string;
}

export interface DesktopBoard {
  /** Board members only: active items first, then inactive ones. */
  items: BoardItem[];
  digest: BoardDigest;
  trayQueue: TrayQueueEntry[];
  /** The last turn inference failure, while AI is on and it has not been cleared by a full run. */
  turnInferenceError?: string;
}

export interface DesktopBoardRequest {
  /** The board filter query; absent or empty means the default board. */
  githubSearchQuery?: string;
  /** Relative time text of the previous visit, carried into the digest. */
  sinceVisitLabel?: string;
}

export function getDesktopBoard(request: DesktopBoardRequest = {}): Promise<DesktopBoard> {
  return invoke<DesktopBoard>("getDesktopBoard", { ...request });
}

/** The board of a filter query ("" for none); an empty query is sent as an absent one. */
export function boardQuery(githubSearchQuery: string) {
  const trimmed = githubSearchQuery.trim();
  return queryOptions({
    queryKey: queryKeys.board(trimmed),
    queryFn: () => getDesktopBoard(trimmed === "" ? {} : { githubSearchQuery: trimmed }),
  });
}
