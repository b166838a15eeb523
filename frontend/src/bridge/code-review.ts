import { queryOptions } from "@tanstack/react-query";
import { z } from "zod";
import { invoke } from "./invoke";
import { queryKeys } from "./query-keys";
import { absentOr } from "./result-shape";

export const reviewEffortSchema = z.enum(["low", "medium", "high"]);
export type ReviewEffort = z.infer<typeof reviewEffortSchema>;

/** The Codex model and reasoning effort of local code reviews. */
export const reviewSettingsSchema = z.strictObject({
  model: z.string(),
  effort: reviewEffortSchema,
});
export type ReviewSettings = z.infer<typeof reviewSettingsSchema>;

export const findingPrioritySchema = z.enum(["high", "medium", "low"]);
export type FindingPriority = z.infer<typeof findingPrioritySchema>;
export const findingCategorySchema = z.enum(["bug", "security", "testing", "ux", "convention", "performance", "other"]);
export type FindingCategory = z.infer<typeof findingCategorySchema>;

const diffSideSchema = z.enum(["old", "new"]);

// A review's content is stored as the model wrote it (after the core's checks),
// possibly under an earlier review contract: members it does not know are let
// through rather than failing the whole list.
export const findingLocationSchema = z.object({
  filePath: z.string(),
  lineStart: z.number(),
  lineEnd: z.number(),
  side: diffSideSchema,
});
export type FindingLocation = z.infer<typeof findingLocationSchema>;

export const reviewFindingSchema = z.object({
  title: z.string(),
  body: z.string(),
  priority: findingPrioritySchema,
  /** Between 0 and 1. */
  confidence: z.number(),
  category: findingCategorySchema,
  location: findingLocationSchema.nullable(),
});
export type ReviewFinding = z.infer<typeof reviewFindingSchema>;

export const reviewContentSchema = z.object({
  overallCorrectness: z.enum(["correct", "incorrect"]),
  overallExplanation: z.string(),
  overallConfidence: z.number(),
  findings: z.array(reviewFindingSchema),
});
export type ReviewContent = z.infer<typeof reviewContentSchema>;

/** One stored local code review with its current staleness. */
export const reviewRunSchema = z.strictObject({
  reviewer: z.string(),
  model: z.string(),
  effort: z.string(),
  headSha: z.string(),
  promptVersion: z.number(),
  generatedAt: z.string(),
  content: reviewContentSchema,
  staleReason: z.enum(["code_changed", "review_contract_changed"]).nullable(),
  isStale: z.boolean(),
});
export type ReviewRun = z.infer<typeof reviewRunSchema>;

export const diffFileSchema = z.strictObject({
  path: z.string(),
  status: z.string(),
  additions: z.number(),
  deletions: z.number(),
  patch: absentOr(z.string()),
  /** The patch was too large to send to the screen. */
  patchOmitted: absentOr(z.boolean()),
});
export type DiffFile = z.infer<typeof diffFileSchema>;

export const diffCommentSchema = z.strictObject({
  id: z.string(),
  authorLogin: z.string(),
  authorName: absentOr(z.string()),
  authorAvatarUrl: absentOr(z.string()),
  body: z.string(),
  createdAt: z.string(),
  updatedAt: absentOr(z.string()),
  url: absentOr(z.string()),
});
export type DiffComment = z.infer<typeof diffCommentSchema>;

export const diffReviewThreadSchema = z.strictObject({
  id: z.string(),
  isResolved: z.boolean(),
  isOutdated: z.boolean(),
  filePath: absentOr(z.string()),
  line: absentOr(z.number()),
  startLine: absentOr(z.number()),
  side: diffSideSchema,
  comments: z.array(diffCommentSchema),
});
export type DiffReviewThread = z.infer<typeof diffReviewThreadSchema>;

export const pullRequestDiffSchema = z.strictObject({
  headSha: z.string().nullable(),
  files: z.array(diffFileSchema),
  reviewThreads: z.array(diffReviewThreadSchema),
});
export type PullRequestDiff = z.infer<typeof pullRequestDiffSchema>;

/** One part of a diff read in parts: its threads come in the first part only. */
export const pullRequestDiffPartSchema = pullRequestDiffSchema.extend({
  nextFile: absentOr(z.number().int().nonnegative()),
});

function scope(githubSearchQuery: string): Record<string, unknown> {
  return githubSearchQuery === "" ? {} : { githubSearchQuery };
}

export function getDesktopReviewSettings(): Promise<ReviewSettings> {
  return invoke("getDesktopReviewSettings", {}, reviewSettingsSchema);
}

export function saveDesktopReviewSettings(settings: ReviewSettings): Promise<ReviewSettings> {
  return invoke("saveDesktopReviewSettings", { ...settings }, reviewSettingsSchema);
}

export function generateDesktopAiReview(pullRequestId: string, githubSearchQuery: string): Promise<ReviewRun> {
  return invoke("generateDesktopAiReview", { pullRequestId, ...scope(githubSearchQuery) }, reviewRunSchema);
}

export function listDesktopAiReviews(pullRequestId: string, githubSearchQuery: string): Promise<ReviewRun[]> {
  return invoke("listDesktopAiReviews", { pullRequestId, ...scope(githubSearchQuery) }, z.array(reviewRunSchema));
}

// A head that moves while the parts are read starts the reading over; a head
// that keeps moving is reported rather than chased.
const diffReadAttempts = 3;

/**
 * The pull request's diff, read in parts: the page takes in each answer in one
 * go on its only thread, so a diff of tens of thousands of lines sent whole
 * would freeze the screen for a moment. Between parts the page draws.
 */
export async function getDesktopPullRequestDiff(pullRequestId: string, githubSearchQuery: string): Promise<PullRequestDiff> {
  const part = (fromFile: number) =>
    invoke("getDesktopPullRequestDiff", { pullRequestId, ...scope(githubSearchQuery), fromFile }, pullRequestDiffPartSchema);
  for (let attempt = 0; attempt < diffReadAttempts; attempt += 1) {
    const first = await part(0);
    const files = first.files;
    let next = first.nextFile;
    let sameHead = true;
    while (next !== undefined && sameHead) {
      const later = await part(next);
      if (later.nextFile !== undefined && later.nextFile <= next) {
        throw new Error("The diff could not be read: its parts do not follow one another.");
      }
      sameHead = later.headSha === first.headSha;
      for (const file of later.files) {
        files.push(file);
      }
      next = later.nextFile;
    }
    if (sameHead) {
      return { headSha: first.headSha, files, reviewThreads: first.reviewThreads };
    }
  }
  throw new Error("The diff could not be read: the pull request kept changing. Try again.");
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
