import { queryOptions } from "@tanstack/react-query";
import type { BoardDigest } from "./board";
import { invoke } from "./invoke";
import { queryKeys } from "./query-keys";

export type AgendaKind = "quick_recheck" | "reply_needed" | "first_pass" | "judgment_call" | "nudge_author";

export interface AgendaEntry {
  pullRequestId: string;
  kind: AgendaKind;
  why: string;
}

export interface MovementEntry {
  pullRequestId: string;
  actor: string;
  headline: string;
  consequence: string;
}

export interface DashboardCard {
  pullRequestId: string;
  summary: string;
  sinceYouLooked: string;
  nextAction: string;
}

export interface DashboardContent {
  startHere: { headline: string; entries: AgendaEntry[]; remainder?: string };
  whatMoved: { entries: MovementEntry[] };
  cards: DashboardCard[];
}

export interface DashboardResult {
  content: DashboardContent;
  generatedAt: string;
  model: string;
  isStale: boolean;
}

export interface AiFreshness {
  dashboardStale: boolean;
  stalePrBriefIds: string[];
}

/** The stored dashboard for the digest, or null; never calls the model. */
export function getDesktopAiDashboard(digest: BoardDigest): Promise<DashboardResult | null> {
  return invoke<DashboardResult | null>("getDesktopAiDashboard", { digest });
}

export function generateDesktopAiDashboard(digest: BoardDigest, force: boolean): Promise<DashboardResult> {
  return invoke<DashboardResult>("generateDesktopAiDashboard", { digest, options: { force } });
}

export function getDesktopAiFreshness(digest: BoardDigest): Promise<AiFreshness> {
  return invoke<AiFreshness>("getDesktopAiFreshness", { digest });
}

/** Writes (or rewrites) the brief of one pull request of the board as filtered by `githubSearchQuery`. */
export function generateDesktopAiPrBrief(pullRequestId: string, githubSearchQuery: string): Promise<unknown> {
  const trimmed = githubSearchQuery.trim();
  return invoke<unknown>("generateDesktopAiPrBrief", {
    pullRequestId,
    ...(trimmed === "" ? {} : { githubSearchQuery: trimmed }),
  });
}

export function aiDashboardQuery(digest: BoardDigest) {
  return queryOptions({
    queryKey: queryKeys.aiDashboard(JSON.stringify(digest)),
    queryFn: () => getDesktopAiDashboard(digest),
  });
}
