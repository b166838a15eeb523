import type { BoardDigestItem, ChecksState } from "../../bridge/board";

/** The number, a space and the singular word for exactly one, else the plural. */
export function countedPhrase(count: number, singular: string, plural: string): string {
  return `${String(count)} ${count === 1 ? singular : plural}`;
}

export type FactTone = "plain" | "failure" | "success" | "pending";

export interface CardFact {
  /** Stable within one card, for React keys. */
  key: string;
  text: string;
  tone: FactTone;
}

const checksTone: Record<ChecksState, FactTone> = { failure: "failure", success: "success", pending: "pending" };

/**
 * What a card's facts row says, in order. A viewer who never looked at the pull
 * request is told its whole history ("3 commits"), not what is new to them.
 */
export function cardFacts(item: BoardDigestItem): CardFact[] {
  const facts: CardFact[] = [];
  const add = (key: string, text: string, tone: FactTone = "plain") => {
    facts.push({ key, text, tone });
  };

  if (item.additions !== undefined || item.deletions !== undefined) {
    // U+2212, the minus sign: a hyphen would read as a dash beside the plus.
    add("size", `+${String(item.additions ?? 0)} \u2212${String(item.deletions ?? 0)}`);
  }
  if (item.fileCount !== undefined) add("files", countedPhrase(item.fileCount, "file", "files"));

  if (item.newCommitCount === 0) add("commits", "no new commits");
  else if (item.viewerNeverLooked) add("commits", countedPhrase(item.newCommitCount, "commit", "commits"));
  else add("commits", countedPhrase(item.newCommitCount, "new commit", "new commits"));

  if (item.newReplyCount === 0) add("replies", "no new replies");
  else if (item.viewerNeverLooked) add("replies", countedPhrase(item.newReplyCount, "reply", "replies"));
  else add("replies", countedPhrase(item.newReplyCount, "new reply", "new replies"));

  const resolved = item.sinceLastReview?.threadsResolvedCount ?? 0;
  if (resolved > 0) add("resolved", `${countedPhrase(resolved, "thread", "threads")} resolved`);
  if (item.awaitingYourReplyCount > 0) add("awaiting", `${String(item.awaitingYourReplyCount)} awaiting your reply`);
  if (item.checksState !== undefined) add("checks", `CI ${item.checksState}`, checksTone[item.checksState]);
  return facts;
}
