import type { BoardItem } from "../../bridge/board";

/**
 * The turn the core derived from the pull request's own facts, in the card's
 * words, with the core's reason sentence. Only meaningful for an item whose turn
 * is not an AI verdict (`turnInferred` false): that is all the board holds with AI off.
 */
export function structuralTurn(item: Pick<BoardItem, "waitingOn" | "reason">): { label: string; reason: string } {
  const label = item.waitingOn === "you" ? "Your move" : item.waitingOn === "author" ? "Waiting on author" : "No one's move";
  return { label, reason: item.reason };
}
