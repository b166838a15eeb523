import { describe, expect, it } from "vitest";
import { boardItem } from "../board/test-fixtures";
import {
  agoText,
  catchUpText,
  checksText,
  detailLabelText,
  moreThreadsText,
  normalizeLineBreaks,
  notesChanged,
  notesRefusal,
  notesToSave,
  roundsText,
  shownThreads,
  sizeText,
  statusChip,
  tabIndexAfterKey,
  threadBadge,
  turnFrame,
  turnHeading,
} from "./detail-text";

describe("turn panel tables", () => {
  it.each([
    [{ waitingOn: "you", laneId: "approved", waitingUrgency: "overdue" }, "Your move", "why it's your turn", "indigo"],
    [{ waitingOn: "author", laneId: "stale", waitingUrgency: "none" }, "Waiting on the author", "why it's their turn", "teal"],
    [{ waitingOn: "none", laneId: "approved", waitingUrgency: "overdue" }, "Approved", "nothing to do right now", "muted"],
    [{ waitingOn: "none", laneId: "stale", waitingUrgency: "none" }, "Stalled", "no movement in a while", "muted"],
    [{ waitingOn: "none", laneId: "watching", waitingUrgency: "overdue" }, "Stalled", "no movement in a while", "muted"],
    [{ waitingOn: "none", laneId: "watching", waitingUrgency: "elevated" }, "Watching", "no action needed from you", "muted"],
  ] as const)("%o is titled %s", (facts, title, subtitle, frame) => {
    expect(turnHeading(facts)).toEqual({ title, subtitle });
    expect(turnFrame(facts)).toBe(frame);
  });

  it.each([
    [{ waitingOn: "you", laneId: "needs_review", waitingUrgency: "none" }, "Waiting on you · 3h", "amber"],
    [{ waitingOn: "you", laneId: "needs_review", waitingUrgency: "overdue" }, "Waiting on you · 3h", "rose"],
    [{ waitingOn: "author", laneId: "waiting_on_author", waitingUrgency: "none" }, "Waiting on author · 3h", "neutral"],
    [{ waitingOn: "author", laneId: "waiting_on_author", waitingUrgency: "elevated" }, "Waiting on author · 3h", "amber"],
    [{ waitingOn: "none", laneId: "approved", waitingUrgency: "overdue" }, "Already approved · 3h", "neutral"],
    [{ waitingOn: "none", laneId: "stale", waitingUrgency: "none" }, "Stale · 3h", "neutral"],
    [{ waitingOn: "none", laneId: "watching", waitingUrgency: "none" }, "Watching · 3h", "neutral"],
  ] as const)("the chip of %o reads %s", (facts, text, tone) => {
    expect(statusChip({ ...facts, waitingAge: "3h" })).toEqual({ text, tone });
  });
});

describe("phrases", () => {
  it("counts threads beyond the eight shown", () => {
    expect(moreThreadsText(11)).toBe("+ 3 more threads");
    expect(moreThreadsText(9)).toBe("+ 1 more thread");
    expect(moreThreadsText(8)).toBeUndefined();
  });

  it("marks more than two rounds as unusually high", () => {
    expect(roundsText(4)).toBe("4 · unusually high");
    expect(roundsText(3)).toBe("3 · unusually high");
    expect(roundsText(2)).toBe("2");
  });

  it("words the side column's facts", () => {
    expect(catchUpText(0)).toBe("Review in GitHub");
    expect(catchUpText(1)).toBe("Review in GitHub · 1 new event");
    expect(catchUpText(4)).toBe("Review in GitHub · 4 new events");
    expect(sizeText({ additions: 10, deletions: 2, lineCount: 12, bucket: "S" })).toBe("+10 / −2");
    expect(sizeText({ additions: 10, deletions: 2, lineCount: 12, fileCount: 1, bucket: "S" })).toBe("+10 / −2 · 1 file");
    expect(checksText({ state: "failure", totalCount: 3 })).toBe("failure · 3 checks");
    expect(checksText({ state: "pending" })).toBe("pending");
    expect(detailLabelText({ name: "bug", description: " Broken " })).toBe("bug: Broken");
    expect(detailLabelText({ name: "bug", description: "  " })).toBe("GitHub label: bug");
    expect(agoText("2026-12-15T10:00:00Z", Date.parse("2026-12-15T10:00:30Z"))).toBe("just now");
    expect(agoText("2026-12-15T10:00:00Z", Date.parse("2026-12-15T13:10:00Z"))).toBe("3h ago");
  });

  it("shows unresolved threads first with their badges", () => {
    const thread = (id: string, status: "resolved" | "unresolved", awaitingYourReply = false) => ({
      id,
      status,
      excerpt: id,
      awaitingYourReply,
      isOutdated: false,
    });
    const item = boardItem("a", {
      reviewThreads: [thread("r1", "resolved"), thread("u1", "unresolved", true), thread("u2", "unresolved")],
    });
    expect(shownThreads(item.reviewThreads, 2).map((entry) => entry.id)).toEqual(["u1", "u2"]);
    expect(item.reviewThreads.map(threadBadge)).toEqual([
      { text: "resolved", tone: "emerald" },
      { text: "needs your reply", tone: "amber" },
      { text: "unresolved", tone: "sky" },
    ]);
  });
});

describe("notes", () => {
  it("compares and saves the draft as the store keeps it", () => {
    expect(normalizeLineBreaks("a\r\nb\rc\n")).toBe("a\nb\nc\n");
    // Typed with CR LF, the same text as saved is no change.
    expect(notesChanged("a\r\nb", "a\nb")).toBe(false);
    expect(notesChanged("a\r\nbc", "a\nb")).toBe(true);
    // Only spaces: Save sends an empty text, which for empty saved notes is no change.
    expect(notesToSave("   \n ")).toBe("");
    expect(notesChanged("   ", "")).toBe(false);
    expect(notesChanged("   ", "old")).toBe(true);
    expect(notesToSave("  keep my indent")).toBe("  keep my indent");
  });

  it("refuses notes past 100,000 characters, counted after line breaks are normalised", () => {
    expect(notesRefusal(`x${"\r\n".repeat(99_999)}`)).toBeUndefined();
    expect(notesRefusal("é".repeat(100_001))).toBe("Notes can hold at most 100,000 characters.");
  });
});

describe("tab keys", () => {
  it.each([
    ["ArrowRight", 0, 2, 1],
    ["ArrowRight", 1, 2, 0],
    ["ArrowLeft", 0, 2, 1],
    ["ArrowLeft", 0, 1, 0],
    ["Home", 1, 2, 0],
    ["End", 0, 3, 2],
    ["Enter", 0, 2, undefined],
  ] as const)("%s from %i of %i goes to %s", (key, index, count, expected) => {
    expect(tabIndexAfterKey(key, index, count)).toBe(expected);
  });
});
