import type { BoardItem, ReviewThreadItem } from "../../bridge/board";
import type { BriefChangeKind } from "../../bridge/pull-request";
import type { BadgeTone } from "../../ui/badge";

export type TurnFrame = "indigo" | "teal" | "muted";

/** The turn panel's frame colour: whose move it is. */
export function turnFrame(item: Pick<BoardItem, "waitingOn">): TurnFrame {
  if (item.waitingOn === "you") return "indigo";
  if (item.waitingOn === "author") return "teal";
  return "muted";
}

/** The turn panel's title and subtitle, by the first condition that holds. */
export function turnHeading(item: Pick<BoardItem, "waitingOn" | "laneId" | "waitingUrgency">): { title: string; subtitle: string } {
  if (item.waitingOn === "you") return { title: "Your move", subtitle: "why it's your turn" };
  if (item.waitingOn === "author") return { title: "Waiting on the author", subtitle: "why it's their turn" };
  if (item.laneId === "approved") return { title: "Approved", subtitle: "nothing to do right now" };
  if (item.laneId === "stale" || item.waitingUrgency === "overdue") return { title: "Stalled", subtitle: "no movement in a while" };
  return { title: "Watching", subtitle: "no action needed from you" };
}

/** The status chip: its words, the waiting age, and its colour. */
export function statusChip(item: Pick<BoardItem, "waitingOn" | "laneId" | "waitingUrgency" | "waitingAge">): { text: string; tone: BadgeTone } {
  let words = "Watching";
  if (item.waitingOn === "you") words = "Waiting on you";
  else if (item.waitingOn === "author") words = "Waiting on author";
  else if (item.laneId === "approved") words = "Already approved";
  else if (item.laneId === "stale") words = "Stale";
  let tone: BadgeTone = "neutral";
  if (item.waitingOn === "none") tone = "neutral";
  else if (item.waitingUrgency === "overdue") tone = "rose";
  else if (item.waitingOn === "you" || item.waitingUrgency === "elevated") tone = "amber";
  return { text: `${words} · ${item.waitingAge}`, tone };
}

/** "word" for one, "words" otherwise, after the count. */
export function counted(count: number, word: string): string {
  return `${String(count)} ${word}${count === 1 ? "" : "s"}`;
}

/** The line under the eight threads shown: "+ 3 more threads"; nothing when all fit. */
export function moreThreadsText(total: number, shown = 8): string | undefined {
  const remaining = total - shown;
  return remaining > 0 ? `+ ${counted(remaining, "more thread")}` : undefined;
}

/** "4 · unusually high" above two rounds, the bare number otherwise. */
export function roundsText(rounds: number): string {
  return rounds > 2 ? `${String(rounds)} · unusually high` : String(rounds);
}

/** A review decision as the side column words it. */
export function decisionWord(decision: string): string {
  if (decision === "changes_requested") return "changes req.";
  return decision;
}

/** "Name (login)", or the login alone without a name. */
export function nameAndLogin(login: string, name?: string): string {
  return name === undefined || name === "" ? login : `${name} (${login})`;
}

/** "Review in GitHub", with the count of events newer than the last look when there are any. */
export function catchUpText(unseenEventCount: number): string {
  return unseenEventCount > 0 ? `Review in GitHub · ${counted(unseenEventCount, "new event")}` : "Review in GitHub";
}

export function sizeText(size: NonNullable<BoardItem["size"]>): string {
  const lines = `+${String(size.additions)} / −${String(size.deletions)}`;
  return size.fileCount === undefined ? lines : `${lines} · ${counted(size.fileCount, "file")}`;
}

export function checksText(checks: NonNullable<BoardItem["checks"]>): string {
  return checks.totalCount === undefined ? checks.state : `${checks.state} · ${counted(checks.totalCount, "check")}`;
}

/** A thread's badge: its words and colour. */
export function threadBadge(thread: Pick<ReviewThreadItem, "status" | "awaitingYourReply">): { text: string; tone: BadgeTone } {
  if (thread.status === "resolved") return { text: "resolved", tone: "emerald" };
  if (thread.awaitingYourReply) return { text: "needs your reply", tone: "amber" };
  return { text: "unresolved", tone: "sky" };
}

/** Unresolved threads first, then the rest, each group in its own order; the first `limit` of them. */
export function shownThreads(threads: ReviewThreadItem[], limit = 8): ReviewThreadItem[] {
  const unresolved = threads.filter((thread) => thread.status === "unresolved");
  const others = threads.filter((thread) => thread.status !== "unresolved");
  return [...unresolved, ...others].slice(0, limit);
}

export type ChangeIcon = "commit" | "check" | "speech" | "dot";

export function changeIcon(kind: BriefChangeKind): ChangeIcon {
  if (kind === "commit") return "commit";
  if (kind === "check") return "check";
  if (kind === "comment" || kind === "review" || kind === "thread") return "speech";
  return "dot";
}

/** The three newest commit events of the item, newest first (the board lists events newest first). */
export function latestPushes(item: Pick<BoardItem, "activityEvents">, count = 3) {
  return item.activityEvents.filter((event) => event.type === "commit").slice(0, count);
}

// ---- Notes ----

export const notesMaxCharacters = 100_000;
export const notesTooLongMessage = "Notes can hold at most 100,000 characters.";

/** What Save sends: the draft, or an empty text when it holds only white space. */
export function notesToSave(draft: string): string {
  return draft.trim() === "" ? "" : draft;
}

/** Line breaks as the store keeps them: CR LF and lone CR become LF. */
export function normalizeLineBreaks(text: string): string {
  return text.replace(/\r\n?/g, "\n");
}

/** Save is offered only once the draft differs from what is saved (compared as it would be stored). */
export function notesChanged(draft: string, saved: string): boolean {
  return normalizeLineBreaks(notesToSave(draft)) !== saved;
}

/** The refusal of a draft that is too long, counted in characters as stored. */
export function notesRefusal(draft: string): string | undefined {
  return Array.from(normalizeLineBreaks(draft)).length > notesMaxCharacters ? notesTooLongMessage : undefined;
}

// ---- Tabs ----

/** The tab a key moves to: arrows cycle, Home and End jump; other keys move nowhere. */
export function tabIndexAfterKey(key: string, index: number, count: number): number | undefined {
  if (count === 0) return undefined;
  if (key === "ArrowRight") return (index + 1) % count;
  if (key === "ArrowLeft") return (index - 1 + count) % count;
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  return undefined;
}

/** How long ago an instant was, compactly ("just now", "5m ago", "3h ago", "2d ago"); the text itself when it is no time. */
export function agoText(iso: string, nowMs: number): string {
  const at = Date.parse(iso);
  if (Number.isNaN(at)) return iso;
  const elapsed = Math.max(0, nowMs - at);
  const minute = 60_000;
  const hour = 60 * minute;
  const day = 24 * hour;
  if (elapsed < minute) return "just now";
  if (elapsed < hour) return `${String(Math.floor(elapsed / minute))}m ago`;
  if (elapsed < day) return `${String(Math.floor(elapsed / hour))}h ago`;
  return `${String(Math.floor(elapsed / day))}d ago`;
}

/** A label chip's tooltip and accessible text in the detail header. */
export function detailLabelText(label: { name: string; description?: string | undefined }): string {
  const description = label.description?.trim() ?? "";
  return description === "" ? `GitHub label: ${label.name}` : `${label.name}: ${description}`;
}
