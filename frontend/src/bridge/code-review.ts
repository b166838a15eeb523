import { queryOptions } from "@tanstack/react-query";
import { invoke } from "./invoke";
import { queryKeys } from "./query-keys";

export type ReviewEffort = "low" | "medium" | "high";

/** The Codex model and reasoning effort of local code reviews. */
export interface ReviewSettings {
  model: string;
  effort: ReviewEffort;
}

export type FindingPriority = "high" | "medium" | "low";
export type FindingCategory = "bug" | "security" | "testing" | "ux" | "convention" | "performance" | "other";

export interface FindingLocation {
  filePath: string;
  lineStart: number;
  lineEnd: number;
  side: "old" | "new";
}

export interface ReviewFinding {
  title: string;
  body: string;
  priority: FindingPriority;
  confidence: number;
  category: FindingCategory;
  location: FindingLocation | null;
}

export interface ReviewContent {
  overallCorrectness: "correct" | "incorrect";
  overallExplanation: string;
  overallConfidence: number;
  findings: ReviewFinding[];
}

/** One stored local code review with its current staleness. */
export interface ReviewRun {
  reviewer: string;
  model: string;
  effort: string;
  headSha: string;
  promptVersion: number;
  generatedAt: string;
  content: ReviewContent;
  staleReason: null | "code_changed" | "review_contract_changed";
  isStale: boolean;
}

export interface DiffFile {
  path: string;
  status: string;
  additions: number;
  deletions: number;
  patch?: string;
  /** The patch was too large to send to the screen. */
  patchOmitted?: boolean;
}

export interface DiffComment {
  id: string;
  authorLogin: string;
  authorName?: string;
  authorAvatarUrl?: string;
  body: string;
  createdAt: string;
  updatedAt?: string;
  url?: string;
}

export interface DiffReviewThread {
  id: string;
  isResolved: boolean;
  isOutdated: boolean;
  filePath?: string;
  line?: number;
  startLine?: number;
  side: "old" | "new";
  comments: DiffComment[];
}

export interface PullRequestDiff {
  headSha: string | null;
  files: DiffFile[];
  reviewThreads: DiffReviewThread[];
}

function scope(githubSearchQuery: string): Record<string, unknown> {
  return githubSearchQuery === "" ? {} : { githubSearchQuery };
}

export function getDesktopReviewSettings(): Promise<ReviewSettings> {
  return invoke<ReviewSettings>("getDesktopReviewSettings");
}

export function saveDesktopReviewSettings(settings: ReviewSettings): Promise<ReviewSettings> {
  return invoke<ReviewSettings>("saveDesktopReviewSettings", { ...settings });
}

export function generateDesktopAiReview(pullRequestId: string, githubSearchQuery: string): Promise<ReviewRun> {
  return invoke<ReviewRun>("generateDesktopAiReview", { pullRequestId, ...scope(githubSearchQuery) });
}

export function listDesktopAiReviews(pullRequestId: string, githubSearchQuery: string): Promise<ReviewRun[]> {
  return invoke<ReviewRun[]>("listDesktopAiReviews", { pullRequestId, ...scope(githubSearchQuery) });
}

export function getDesktopPullRequestDiff(pullRequestId: string, githubSearchQuery: string): Promise<PullRequestDiff> {
  return invoke<PullRequestDiff>("getDesktopPullRequestDiff", { pullRequestId, ...scope(githubSearchQuery) });
}

export const reviewSettingsQuery = queryOptions({
  queryKey: queryKeys.reviewSettings,
  queryFn: getDesktopReviewSettings,
});

export function aiReviewsQuery(pullRequestId: string, githubSearchQuery: string) {
  return queryOptions({
    queryKey: queryKeys.aiReviews(pullRequestId, githubSearchQuery),
    queryFn: () => listDesktopAiReviews(pullRequestId, githubSearchQuery),
  });
}

export function pullRequestDiffQuery(pullRequestId: string, githubSearchQuery: string) {
  return queryOptions({
    queryKey: queryKeys.pullRequestDiff(pullRequestId, githubSearchQuery),
    queryFn: () => getDesktopPullRequestDiff(pullRequestId, githubSearchQuery),
  });
}
