import { queryOptions } from "@tanstack/react-query";
import { z } from "zod";
import type { BoardDigest } from "./board";
import { invoke } from "./invoke";
import { prBriefResultSchema, type PrBriefResult } from "./pull-request";
import { queryKeys } from "./query-keys";
import { absentOr } from "./result-shape";

export const agendaKindSchema = z.enum(["quick_recheck", "reply_needed", "first_pass", "judgment_call", "nudge_author"]);
export type AgendaKind = z.infer<typeof agendaKindSchema>;

export const agendaEntrySchema = z.strictObject({
  pullRequestId: z.string(),
  /** One of `AgendaKind` when freshly written; a stored dashboard is read back as it was kept, so the screen badges any other text as a judgment call. */
  kind: z.string(),
  why: z.string(),
});
export type AgendaEntry = z.infer<typeof agendaEntrySchema>;

export const movementEntrySchema = z.strictObject({
  pullRequestId: z.string(),
  actor: z.string(),
  headline: z.string(),
  consequence: z.string(),
});
export type MovementEntry = z.infer<typeof movementEntrySchema>;

export const dashboardCardSchema = z.strictObject({
  pullRequestId: z.string(),
  summary: z.string(),
  sinceYouLooked: z.string(),
  nextAction: z.string(),
});
export type DashboardCard = z.infer<typeof dashboardCardSchema>;

export const dashboardContentSchema = z.strictObject({
  startHere: z.strictObject({
    headline: z.string(),
    entries: z.array(agendaEntrySchema),
    remainder: absentOr(z.string()),
  }),
  whatMoved: z.strictObject({ entries: z.array(movementEntrySchema) }),
  cards: z.array(dashboardCardSchema),
});
export type DashboardContent = z.infer<typeof dashboardContentSchema>;

export const dashboardResultSchema = z.strictObject({
  content: dashboardContentSchema,
  generatedAt: z.string(),
  model: z.string(),
  isStale: z.boolean(),
});
export type DashboardResult = z.infer<typeof dashboardResultSchema>;

export const aiFreshnessSchema = z.strictObject({
  dashboardStale: z.boolean(),
  stalePrBriefIds: z.array(z.string()),
});
export type AiFreshness = z.infer<typeof aiFreshnessSchema>;

/** The stored dashboard for the digest, or null; never calls the model. */
export function getDesktopAiDashboard(digest: BoardDigest): Promise<DashboardResult | null> {
  return invoke("getDesktopAiDashboard", { digest }, dashboardResultSchema.nullable());
}

export function generateDesktopAiDashboard(digest: BoardDigest, force: boolean): Promise<DashboardResult> {
  return invoke("generateDesktopAiDashboard", { digest, options: { force } }, dashboardResultSchema);
}

export function getDesktopAiFreshness(digest: BoardDigest): Promise<AiFreshness> {
  return invoke("getDesktopAiFreshness", { digest }, aiFreshnessSchema);
}

/** Writes (or rewrites) the brief of one pull request of the board as filtered by `githubSearchQuery`. */
export function generateDesktopAiPrBrief(pullRequestId: string, githubSearchQuery: string): Promise<PrBriefResult> {
  const trimmed = githubSearchQuery.trim();
  return invoke(
    "generateDesktopAiPrBrief",
    { pullRequestId, ...(trimmed === "" ? {} : { githubSearchQuery: trimmed }) },
    prBriefResultSchema,
  );
}

export function aiDashboardQuery(digest: BoardDigest) {
  return queryOptions({
    queryKey: queryKeys.aiDashboard(JSON.stringify(digest)),
    queryFn: () => getDesktopAiDashboard(digest),
  });
}
