import { describe, expect, it } from "vitest";
import type { BoardItem } from "../../bridge/board";
import {
  boardCards,
  cardElementId,
  labelFilterOptions,
  passesLabelFilter,
  passesStatusFilter,
  retainSelectedLabels,
  searchLabelOptions,
  type BoardCard,
  type InboxFilter,
} from "./board-filters";
import { boardItem, digestItem, emptyDigest, labels } from "./test-fixtures";

function card(id: string, item: Partial<BoardItem> = {}, digest: Parameters<typeof digestItem>[1] = {}): BoardCard {
  return { item: boardItem(id, item), digest: digestItem(id, digest) };
}

describe("status filter", () => {
  const mine = digestItem("a", { waitingOn: "you" });
  const theirs = digestItem("b", { waitingOn: "author" });
  const stalledNobody = digestItem("c", { waitingOn: "none", isStalled: true });
  it.each<[InboxFilter, string[]]>([
    ["all", ["a", "b", "c"]],
    ["your-move", ["a"]],
    ["waiting", ["b"]],
    ["stalled", ["c"]],
  ])("%s keeps %j", (filter, expected) => {
    expect([mine, theirs, stalledNobody].filter((item) => passesStatusFilter(item, filter)).map((item) => item.id)).toEqual(expected);
  });
});

describe("label options", () => {
  it("counts only the first four labels of a card", () => {
    const options = labelFilterOptions([card("a", { labels: labels("one", "two", "three", "four", "fifth") })]);
    expect(options.map((option) => option.key)).toEqual(["four", "one", "three", "two"]);
    expect(passesLabelFilter(boardItem("a", { labels: labels("one", "two", "three", "four", "fifth") }), ["fifth"])).toBe(false);
  });

  it("merges names equal after trimming and lower-casing, keeping the first card's name, colour and description", () => {
    const options = labelFilterOptions([
      card("a", { labels: [{ name: "Bug", color: "d73a4a", description: "Something is broken" }] }),
      card("b", { labels: [{ name: " bug ", color: "000000" }, { name: "BUG" }] }),
    ]);
    expect(options).toEqual([{ key: "bug", name: "Bug", color: "d73a4a", description: "Something is broken", count: 2 }]);
  });

  it("sorts by count descending, then by name ignoring case and accents", () => {
    const options = labelFilterOptions([
      card("a", { labels: labels("zeta", "Éclair", "apple") }),
      card("b", { labels: labels("zeta", "delta") }),
    ]);
    expect(options.map((option) => [option.name, option.count])).toEqual([
      ["zeta", 2],
      ["apple", 1],
      ["delta", 1],
      ["Éclair", 1],
    ]);
  });

  it("requires every selected label", () => {
    const item = boardItem("a", { labels: labels("Bug", "ui") });
    expect(passesLabelFilter(item, [])).toBe(true);
    expect(passesLabelFilter(item, ["bug", "ui"])).toBe(true);
    expect(passesLabelFilter(item, ["bug", "backend"])).toBe(false);
  });

  it("drops a selected label once a status filter hides every card carrying it", () => {
    const cards = [card("a", { labels: labels("docs") }, { waitingOn: "author" }), card("b", { labels: labels("ui") }, { waitingOn: "you" })];
    const selected = ["docs", "ui"];
    const allOptions = labelFilterOptions(cards.filter((entry) => passesStatusFilter(entry.digest, "all")));
    expect(retainSelectedLabels(selected, allOptions)).toBe(selected);
    const yourMoveOptions = labelFilterOptions(cards.filter((entry) => passesStatusFilter(entry.digest, "your-move")));
    expect(retainSelectedLabels(selected, yourMoveOptions)).toEqual(["ui"]);
  });

  it("searches option names ignoring case", () => {
    const options = labelFilterOptions([card("a", { labels: labels("Needs Design", "backend") })]);
    expect(searchLabelOptions(options, "DESIGN").map((option) => option.name)).toEqual(["Needs Design"]);
    expect(searchLabelOptions(options, "nothing")).toEqual([]);
  });
});

describe("board cards", () => {
  it("lists the digest's items as full board items, newest activity first", () => {
    const items = [boardItem("old"), boardItem("new"), boardItem("closed", { state: "closed" })];
    const digest = emptyDigest([
      digestItem("old", { updatedAtIso: "2026-12-01T00:00:00Z" }),
      digestItem("new", { updatedAtIso: "2026-12-14T00:00:00Z" }),
      digestItem("gone", { updatedAtIso: "2026-12-15T00:00:00Z" }),
    ]);
    expect(boardCards(items, digest).map((entry) => entry.item.id)).toEqual(["new", "old"]);
  });

  it("makes element ids from any pull-request id", () => {
    expect(cardElementId("PR_kw/DOM:1 2")).toBe("dashboard-pr-card-PR_kw-DOM-1-2");
  });
});
