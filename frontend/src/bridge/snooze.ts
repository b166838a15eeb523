import { z } from "zod";
import { snoozedBoardItemSchema, snoozeSchema, type Snooze } from "./board";
import { invoke } from "./invoke";

export const snoozedPullRequestsSchema = z.strictObject({ snoozed: z.array(snoozedBoardItemSchema) });
export type SnoozedPullRequests = z.infer<typeof snoozedPullRequestsSchema>;

const nothingSchema = z.null();

function scope(q: string): Record<string, string> {
  const trimmed = q.trim();
  return trimmed === "" ? {} : { githubSearchQuery: trimmed };
}

/**
 * Puts a pull request aside until `wakesAt` (an ISO time) or, without one, until
 * someone else commits, reviews or comments; new activity wakes it earlier either way.
 */
export function snoozeDesktopPullRequest(pullRequestId: string, wakesAt: string | undefined, q: string): Promise<Snooze> {
  return invoke(
    "snoozeDesktopPullRequest",
    { pullRequestId, ...(wakesAt === undefined ? {} : { wakesAt }), ...scope(q) },
    snoozeSchema,
  );
}

/** Brings a snoozed pull request back onto the board at once. */
export async function wakeDesktopPullRequest(pullRequestId: string): Promise<void> {
  await invoke("wakeDesktopPullRequest", { pullRequestId }, nothingSchema);
}

/** The board's "Snoozed" group on its own; the board result carries the same list. */
export function getDesktopSnoozedPullRequests(q: string): Promise<SnoozedPullRequests> {
  return invoke("getDesktopSnoozedPullRequests", scope(q), snoozedPullRequestsSchema);
}
