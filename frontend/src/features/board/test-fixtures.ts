import type { BoardDigest, BoardDigestItem, BoardItem, BoardLabel } from "../../bridge/board";

/** A board item with neutral defaults; tests override what they are about. */
export function boardItem(id: string, overrides: Partial<BoardItem> = {}): BoardItem {
  return {
    id,
    repository: "acme/widgets",
    number: 1,
    title: `Pull request ${id}`,
    url: "https://github.com/acme/widgets/pull/1",
    state: "open",
    authorLogin: "octo",
    labels: [],
    workflowState: "needs_review",
    reason: "Your review was requested.",
    unansweredReviewRequest: true,
    laneId: "needs_review",
    waitingOn: "you",
    waitingAge: "2h",
    waitingUrgency: "none",
    turnInferred: false,
    updatedAt: "2h ago",
    openedAt: "1d ago",
    updatedAtIso: "2026-12-15T10:00:00Z",
    lastSeenAt: "not seen yet",
    userLastReviewDecision: "pending",
    approvalStale: false,
    reviewRounds: 0,
    otherReviewers: [],
    unseenEventCount: 0,
    newCommitCount: 0,
    newReplyCount: 0,
    unresolvedThreadCount: 0,
    totalThreadCount: 0,
    reviewThreads: [],
    activityEvents: [],
    ...overrides,
  };
}

export function digestItem(id: string, overrides: Partial<BoardDigestItem> = {}): BoardDigestItem {
  return {
    id,
    repository: "acme/widgets",
    number: 1,
    title: `Pull request ${id}`,
    authorLogin: "octo",
    waitingOn: "you",
    waitingAge: "2h",
    waitingUrgency: "none",
    isStalled: false,
    openedAt: "1d ago",
    updatedAt: "2h ago",
    updatedAtIso: "2026-12-15T10:00:00Z",
    state: "open",
    reason: "Your review was requested.",
    newCommitCount: 0,
    newReplyCount: 0,
    viewerNeverLooked: false,
    unresolvedThreadCount: 0,
    totalThreadCount: 0,
    awaitingYourReplyCount: 0,
    reviewRounds: 0,
    approvalStale: false,
    userLastReviewDecision: "pending",
    labels: [],
    otherReviewers: [],
    unseenEvents: [],
    unresolvedThreads: [],
    ...overrides,
  };
}

export function labels(...names: string[]): BoardLabel[] {
  return names.map((name) => ({ name }));
}

export function emptyDigest(items: BoardDigestItem[] = []): BoardDigest {
  return {
    metrics: {
      openReviewCount: items.length,
      repositoryCount: 0,
      yourMoveCount: 0,
      waitingOnAuthorCount: 0,
      stalledCount: 0,
      activeSinceLastVisitCount: 0,
      omittedCount: 0,
    },
    items,
  };
}
