import type { AgendaKind, DashboardContent } from "../../bridge/ai-dashboard";
import type { BoardItem, BoardDigestItem } from "../../bridge/board";
import type { BadgeTone } from "../../ui/badge";

export const kindBadges: Record<AgendaKind, { text: string; tone: BadgeTone }> = {
  reply_needed: { text: "reply needed", tone: "rose" },
  quick_recheck: { text: "quick re-check", tone: "emerald" },
  judgment_call: { text: "judgment call", tone: "indigo" },
  first_pass: { text: "first pass", tone: "sky" },
  nudge_author: { text: "worth a nudge", tone: "amber" },
};

/** A kind the screen does not know reads as a judgment call, as the data service stores it. */
export function kindBadge(kind: string): { text: string; tone: BadgeTone } {
  return kind in kindBadges ? kindBadges[kind as AgendaKind] : kindBadges.judgment_call;
}

export interface AgendaRow {
  rank: number;
  item: BoardItem;
  digestItem: BoardDigestItem | undefined;
  kind: string;
  why: string;
  stalled: boolean;
  moved: boolean;
}

export interface MovementRow {
  item: BoardItem;
  actor: string;
  headline: string;
  consequence: string;
}

/**
 * The agenda entries whose pull request is on the board, ranked 1, 2, 3… with
 * no gap where an entry that left the board was.
 */
export function agendaRows(content: DashboardContent, items: BoardItem[], digestItems: BoardDigestItem[]): AgendaRow[] {
  const byId = new Map(items.map((item) => [item.id, item]));
  const digestById = new Map(digestItems.map((item) => [item.id, item]));
  const rows: AgendaRow[] = [];
  for (const entry of content.startHere.entries) {
    const item = byId.get(entry.pullRequestId);
    if (item === undefined) continue;
    const digestItem = digestById.get(entry.pullRequestId);
    rows.push({
      rank: rows.length + 1,
      item,
      digestItem,
      kind: entry.kind,
      why: entry.why,
      stalled: digestItem?.isStalled ?? false,
      moved: item.unseenEventCount > 0,
    });
  }
  return rows;
}

export function movementRows(content: DashboardContent, items: BoardItem[]): MovementRow[] {
  const byId = new Map(items.map((item) => [item.id, item]));
  const rows: MovementRow[] = [];
  for (const entry of content.whatMoved.entries) {
    const item = byId.get(entry.pullRequestId);
    if (item === undefined) continue;
    rows.push({ item, actor: entry.actor, headline: entry.headline, consequence: entry.consequence });
  }
  return rows;
}

export function movementCaption(sinceVisitLabel: string | undefined): string {
  return sinceVisitLabel === undefined || sinceVisitLabel === ""
    ? "since your last visit"
    : `since your last visit · ${sinceVisitLabel}`;
}
