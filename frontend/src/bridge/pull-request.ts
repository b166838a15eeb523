import { queryOptions } from "@tanstack/react-query";
import type { BoardItem } from "./board";
import { invoke } from "./invoke";
import { queryKeys } from "./query-keys";

/** One pull request as the detail view asks for it; `boardItem` is the board's own item of it. */
export interface PullRequestView {
  viewer: unknown;
  actors: unknown[];
  item: unknown;
  /** Built by the core exactly as the board builds it (thresholds and turn verdict included). */
  boardItem: BoardItem | null;
}

export type BriefChangeKind = "commit" | "comment" | "review" | "thread" | "check" | "other";

export interface PrBrief {
  yourMove: string;
  whatThisDoes: { overview: string };
  conversation: { overview: string; threads: { file: string; note: string }[] };
  sinceYouLooked: { kind: BriefChangeKind; text: string; detail?: string }[];
}

export interface PrBriefResult {
  content: PrBrief;
  generatedAt: string;
  model: string;
  isStale: boolean;
}

function scoped(pullRequestId: string, q: string): Record<string, string> {
  const trimmed = q.trim();
  return trimmed === "" ? { pullRequestId } : { pullRequestId, githubSearchQuery: trimmed };
}

export function getDesktopPullRequest(pullRequestId: string, q: string): Promise<PullRequestView> {
  return invoke<PullRequestView>("getDesktopPullRequest", scoped(pullRequestId, q));
}

export function getDesktopPullRequestNotes(pullRequestId: string, q: string): Promise<{ notes: string }> {
  return invoke<{ notes: string }>("getDesktopPullRequestNotes", scoped(pullRequestId, q));
}

export function saveDesktopPullRequestNotes(pullRequestId: string, notes: string, q: string): Promise<{ notes: string }> {
  return invoke<{ notes: string }>("saveDesktopPullRequestNotes", { ...scoped(pullRequestId, q), notes });
}

export function getDesktopAiPrBrief(pullRequestId: string, q: string): Promise<PrBriefResult | null> {
  return invoke<PrBriefResult | null>("getDesktopAiPrBrief", scoped(pullRequestId, q));
}

export function generateDesktopAiPrBrief(pullRequestId: string, q: string): Promise<PrBriefResult> {
  return invoke<PrBriefResult>("generateDesktopAiPrBrief", scoped(pullRequestId, q));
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
