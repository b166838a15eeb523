import { queryOptions } from "@tanstack/react-query";
import { z } from "zod";
import { boardItemSchema, snoozeSchema } from "./board";
import { invoke } from "./invoke";
import { queryKeys } from "./query-keys";
import { absentOr } from "./result-shape";

/**
 * One pull request as the detail view asks for it; `boardItem` is the board's own item of it,
 * built by the core exactly as the board builds it (thresholds and turn verdict included).
 * The screen reads only `boardItem`; the rest is the core's raw view, checked for presence.
 */
export const pullRequestViewSchema = z.strictObject({
  viewer: z.looseObject({}),
  actors: z.array(z.unknown()),
  item: z.looseObject({}),
  boardItem: boardItemSchema.nullable(),
  /** The pull request's snooze while it holds; the core always sends it (null when none). */
  snooze: absentOr(snoozeSchema.nullable()),
});
export type PullRequestView = z.infer<typeof pullRequestViewSchema>;

export const briefChangeKindSchema = z.enum(["commit", "comment", "review", "thread", "check", "other"]);
export type BriefChangeKind = z.infer<typeof briefChangeKindSchema>;

export const prBriefSchema = z.strictObject({
  yourMove: z.string(),
  whatThisDoes: z.strictObject({ overview: z.string() }),
  conversation: z.strictObject({
    overview: z.string(),
    threads: z.array(z.strictObject({ file: z.string(), note: z.string() })),
  }),
  sinceYouLooked: z.array(
    z.strictObject({ kind: briefChangeKindSchema, text: z.string(), detail: absentOr(z.string()) }),
  ),
});
export type PrBrief = z.infer<typeof prBriefSchema>;

export const prBriefResultSchema = z.strictObject({
  content: prBriefSchema,
  generatedAt: z.string(),
  model: z.string(),
  isStale: z.boolean(),
});
export type PrBriefResult = z.infer<typeof prBriefResultSchema>;

/** The private notes of a pull request ("" when there are none). */
export const pullRequestNotesSchema = z.strictObject({ notes: z.string() });
export type PullRequestNotes = z.infer<typeof pullRequestNotesSchema>;

function scoped(pullRequestId: string, q: string): Record<string, string> {
  const trimmed = q.trim();
  return trimmed === "" ? { pullRequestId } : { pullRequestId, githubSearchQuery: trimmed };
}

export function getDesktopPullRequest(pullRequestId: string, q: string): Promise<PullRequestView> {
  return invoke("getDesktopPullRequest", scoped(pullRequestId, q), pullRequestViewSchema);
}

export function getDesktopPullRequestNotes(pullRequestId: string, q: string): Promise<PullRequestNotes> {
  return invoke("getDesktopPullRequestNotes", scoped(pullRequestId, q), pullRequestNotesSchema);
}

export function saveDesktopPullRequestNotes(pullRequestId: string, notes: string, q: string): Promise<PullRequestNotes> {
  return invoke("saveDesktopPullRequestNotes", { ...scoped(pullRequestId, q), notes }, pullRequestNotesSchema);
}

export function getDesktopAiPrBrief(pullRequestId: string, q: string): Promise<PrBriefResult | null> {
  return invoke("getDesktopAiPrBrief", scoped(pullRequestId, q), prBriefResultSchema.nullable());
}

export function generateDesktopAiPrBrief(pullRequestId: string, q: string): Promise<PrBriefResult> {
  return invoke("generateDesktopAiPrBrief", scoped(pullRequestId, q), prBriefResultSchema);
}

export function pullRequestQuery(pullRequestId: string, q: string) {
  return queryOptions({
    queryKey: queryKeys.pullRequest(pullRequestId, q.trim()),
    queryFn: () => getDesktopPullRequest(pullRequestId, q),
  });
}

export function pullRequestNotesQuery(pullRequestId: string, q: string) {
  return queryOptions({
    queryKey: queryKeys.pullRequestNotes(pullRequestId, q.trim()),
    queryFn: () => getDesktopPullRequestNotes(pullRequestId, q),
  });
}

export function aiPrBriefQuery(pullRequestId: string, q: string) {
  return queryOptions({
    queryKey: queryKeys.aiPrBrief(pullRequestId, q.trim()),
    queryFn: () => getDesktopAiPrBrief(pullRequestId, q),
  });
}
