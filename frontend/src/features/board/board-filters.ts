import type { BoardDigest, BoardDigestItem, BoardItem, BoardLabel, BoardMetrics } from "../../bridge/board";

/** The status filters of the board, in the order the tabs show them. */
export type InboxFilter = "all" | "your-move" | "waiting" | "stalled";

export interface StatusFilterTab {
  filter: InboxFilter;
  label: string;
  count: (metrics: BoardMetrics) => number;
}

export const statusFilterTabs: readonly StatusFilterTab[] = [
  { filter: "all", label: "All", count: (metrics) => metrics.openReviewCount },
  { filter: "your-move", label: "Your move", count: (metrics) => metrics.yourMoveCount },
  { filter: "waiting", label: "Waiting on author", count: (metrics) => metrics.waitingOnAuthorCount },
  { filter: "stalled", label: "Stalled", count: (metrics) => metrics.stalledCount },
];

/**
 * One card of the board: the digest's entry (which carries the core's stalled
 * verdict) and the full board item it stands for (labels with colours, author…).
 */
export interface BoardCard {
  digest: BoardDigestItem;
  item: BoardItem;
}

/** Only the first labels of a card count for the label filter; later ones are neither counted nor matched. */
export const cardLabelLimit = 4;

export function passesStatusFilter(card: Pick<BoardDigestItem, "waitingOn" | "isStalled">, filter: InboxFilter): boolean {
  switch (filter) {
    case "all":
      return true;
    case "your-move":
      return card.waitingOn === "you";
    case "waiting":
      return card.waitingOn === "author";
    case "stalled":
      return card.isStalled;
  }
}

/** The labels a card shows as chips and filters by. */
export function cardLabels(item: Pick<BoardItem, "labels">): BoardLabel[] {
  return item.labels.slice(0, cardLabelLimit);
}

/** Labels are matched by their trimmed, lower-cased names, so "Bug" and " bug " are one label. */
export function labelKey(name: string): string {
  return name.trim().toLowerCase();
}

export function cardLabelKeys(item: Pick<BoardItem, "labels">): Set<string> {
  const keys = new Set<string>();
  for (const label of cardLabels(item)) {
    const key = labelKey(label.name);
    // A name of only spaces names nothing the user could pick.
    if (key !== "") keys.add(key);
  }
  return keys;
}

export interface LabelFilterOption {
  key: string;
  /** As the first card showing the label spells it. */
  name: string;
  color?: string;
  description?: string;
  /** How many cards carry the label. */
  count: number;
}

const nameCollator = new Intl.Collator(undefined, { sensitivity: "base" });

/**
 * The label menu's options over the given cards (those passing the status
 * filter): one per distinct key, each card counted once per key, keeping the
 * name, colour and description of the first card that showed it; most used
 * first, then by name ignoring case and accents.
 */
export function labelFilterOptions(cards: readonly BoardCard[]): LabelFilterOption[] {
  const options = new Map<string, LabelFilterOption>();
  for (const { item } of cards) {
    const seen = new Set<string>();
    for (const label of cardLabels(item)) {
      const key = labelKey(label.name);
      if (key === "" || seen.has(key)) continue;
      seen.add(key);
      const option = options.get(key);
      if (option !== undefined) {
        option.count += 1;
        continue;
      }
      const created: LabelFilterOption = { key, name: label.name, count: 1 };
      if (label.color !== undefined) created.color = label.color;
      if (label.description !== undefined) created.description = label.description;
      options.set(key, created);
    }
  }
  return [...options.values()].sort((left, right) => right.count - left.count || nameCollator.compare(left.name, right.name));
}

/** A card passes when it carries every selected label (none selected: every card passes). */
export function passesLabelFilter(item: Pick<BoardItem, "labels">, selectedKeys: readonly string[]): boolean {
  if (selectedKeys.length === 0) return true;
  const keys = cardLabelKeys(item);
  return selectedKeys.every((key) => keys.has(key));
}

/**
 * The selection without keys that no longer appear among the options. The same
 * array comes back when nothing was dropped, so a caller keeping it in state
 * does not render again for nothing.
 */
export function retainSelectedLabels(selectedKeys: readonly string[], options: readonly LabelFilterOption[]): readonly string[] {
  const available = new Set(options.map((option) => option.key));
  const kept = selectedKeys.filter((key) => available.has(key));
  return kept.length === selectedKeys.length ? selectedKeys : kept;
}

/** The options whose name contains the typed text, ignoring case. */
export function searchLabelOptions(options: readonly LabelFilterOption[], search: string): readonly LabelFilterOption[] {
  const needle = search.trim().toLowerCase();
  if (needle === "") return options;
  return options.filter((option) => option.name.toLowerCase().includes(needle));
}

function isoTime(text: string): number {
  const time = Date.parse(text);
  return Number.isNaN(time) ? Number.NEGATIVE_INFINITY : time;
}

/**
 * The board's cards: the digest's items (open only, at most 30) looked up again
 * as full board items, newest activity first. A digest entry without its board
 * item cannot be drawn and is left out.
 */
export function boardCards(items: readonly BoardItem[], digest: BoardDigest): BoardCard[] {
  const byId = new Map(items.map((item) => [item.id, item]));
  const cards: BoardCard[] = [];
  for (const entry of digest.items) {
    const item = byId.get(entry.id);
    if (item !== undefined) cards.push({ digest: entry, item });
  }
  return cards.sort((left, right) => isoTime(right.digest.updatedAtIso) - isoTime(left.digest.updatedAtIso));
}

/** Characters outside letters, digits, "_" and "-" would break an element id used as a jump target. */
export function cardElementId(pullRequestId: string): string {
  return `dashboard-pr-card-${pullRequestId.replace(/[^A-Za-z0-9_-]/g, "-")}`;
}
