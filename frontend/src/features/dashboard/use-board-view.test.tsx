import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { DesktopBoard } from "../../bridge/board";
import { boardItem, digestItem, emptyDigest, labels } from "../board/test-fixtures";
import { jumpHighlightMs } from "./use-card-jump";
import { useBoardView } from "./use-board-view";

const board: DesktopBoard = {
  items: [boardItem("PR/1", { waitingOn: "you", labels: labels("ui") }), boardItem("PR/2", { waitingOn: "author" })],
  digest: emptyDigest([digestItem("PR/1", { waitingOn: "you" }), digestItem("PR/2", { waitingOn: "author" })]),
  trayQueue: [],
};

afterEach(() => {
  vi.useRealTimers();
  document.body.replaceChildren();
});

describe("jump to card", () => {
  it("widens the filters hiding the card, scrolls it to the centre on the next frame and rings it for 1.4 s", () => {
    vi.useFakeTimers();
    const target = document.createElement("article");
    target.id = "dashboard-pr-card-PR-1";
    const scrollIntoView = vi.fn();
    target.scrollIntoView = scrollIntoView;
    document.body.append(target);
    const { result } = renderHook(() => useBoardView(board));
    act(() => {
      result.current.setStatusFilter("waiting");
    });
    expect(result.current.visibleCards.map((card) => card.item.id)).toEqual(["PR/2"]);

    act(() => {
      result.current.jumpToCard("PR/1");
    });
    expect(result.current.statusFilter).toBe("all");
    expect(result.current.highlightedId).toBe("PR/1");
    expect(scrollIntoView).not.toHaveBeenCalled();
    act(() => {
      vi.advanceTimersToNextFrame();
    });
    expect(scrollIntoView).toHaveBeenCalledWith({ behavior: "smooth", block: "center" });
    act(() => {
      vi.advanceTimersByTime(jumpHighlightMs - 20);
    });
    expect(result.current.highlightedId).toBe("PR/1");
    act(() => {
      vi.advanceTimersByTime(20);
    });
    expect(result.current.highlightedId).toBeUndefined();
  });

  it("keeps the filters when the card is already shown", () => {
    const { result } = renderHook(() => useBoardView(board));
    act(() => {
      result.current.setStatusFilter("your-move");
      result.current.toggleLabel("ui");
    });
    act(() => {
      result.current.jumpToCard("PR/1");
    });
    expect(result.current.statusFilter).toBe("your-move");
    expect(result.current.selectedLabels).toEqual(["ui"]);
  });
});
