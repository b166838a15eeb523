import { QueryClientProvider } from "@tanstack/react-query";
import { act, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { createQueryClient } from "../../app/query-client";
import type { DesktopBoard } from "../../bridge/board";
import { boardFilterQueryStore } from "../../state/local-stores";
import { installFakeHost } from "../../test/fake-host";
import { boardItem, digestItem, emptyDigest } from "../board/test-fixtures";
import { notifySyncSuccess } from "../sync/sync-subscribers";
import { readAiProgress, setAiProgress } from "./ai-progress";
import { noOpenReviewsText, notReadyText, regenerateDashboardNow, useBackgroundAiUpdates } from "./background-ai-controller";
import { useAiActive } from "./use-ai-active";

function Controller() {
  useBackgroundAiUpdates();
  return null;
}

const board = (ids: string[]): DesktopBoard => ({
  items: ids.map((id) => boardItem(id)),
  digest: emptyDigest(ids.map((id) => digestItem(id))),
  trayQueue: [],
});

const generatedDashboard = {
  content: { startHere: { headline: "Nothing urgent.", entries: [] }, whatMoved: { entries: [] }, cards: [] },
  generatedAt: "2026-12-15T10:00:00Z",
  model: "m",
  isStale: false,
};

function start(answers: { board: DesktopBoard; aiEnabled?: boolean; stale?: boolean }) {
  const host = installFakeHost();
  host.invoke.mockImplementation((name: string) => {
    switch (name) {
      case "getDesktopAiSettings":
        return Promise.resolve({ enabled: answers.aiEnabled ?? true, provider: "codex", model: "m", apiKeyConfigured: false });
      case "getDesktopBoard":
        return Promise.resolve(answers.board);
      case "getDesktopAiFreshness":
        return Promise.resolve({ dashboardStale: answers.stale ?? true, stalePrBriefIds: [] });
      case "generateDesktopAiDashboard":
        return Promise.resolve(generatedDashboard);
      default:
        return Promise.resolve(null);
    }
  });
  const view = render(
    <QueryClientProvider client={createQueryClient()}>
      <Controller />
    </QueryClientProvider>,
  );
  const called = () => host.invoke.mock.calls.map(([name]) => name);
  return { host, view, called };
}

describe("background AI updates", () => {
  beforeEach(() => {
    boardFilterQueryStore.set("is:open");
    setAiProgress({ kind: "idle" });
  });

  it("after a sync with AI on and a filter stored, regenerates a stale dashboard", async () => {
    const { host, called } = start({ board: board(["a", "b"]) });
    await waitFor(() => {
      expect(called()).toContain("getDesktopBoard");
    });
    expect(called()).not.toContain("getDesktopAiFreshness");
    act(() => {
      notifySyncSuccess({ status: "synced" });
    });
    await waitFor(() => {
      expect(called()).toContain("generateDesktopAiDashboard");
    });
    const generate = host.invoke.mock.calls.find(([name]) => name === "generateDesktopAiDashboard");
    expect(generate?.[1]).toEqual({ digest: board(["a", "b"]).digest, options: { force: false } });
    await waitFor(() => {
      expect(readAiProgress()).toEqual({ kind: "idle" });
    });
  });

  it("takes the settings arriving at start for no reason to run, but AI switched on for one", async () => {
    let enabled = true;
    const host = installFakeHost();
    host.invoke.mockImplementation((name: string) => {
      if (name === "getDesktopAiSettings") return Promise.resolve({ enabled, provider: "codex", model: "m", apiKeyConfigured: false });
      if (name === "getDesktopBoard") return Promise.resolve(board(["a"]));
      if (name === "getDesktopAiFreshness") return Promise.resolve({ dashboardStale: false, stalePrBriefIds: [] });
      return Promise.resolve(null);
    });
    const queryClient = createQueryClient();
    // Shows where AI stands as the controller sees it, so the test can wait for each state.
    const Activity = () => <p>{useAiActive()}</p>;
    render(
      <QueryClientProvider client={queryClient}>
        <Controller />
        <Activity />
      </QueryClientProvider>,
    );
    const called = () => host.invoke.mock.calls.map(([name]) => name);
    expect(await screen.findByText("active")).toBeInTheDocument();
    await waitFor(() => {
      expect(queryClient.getQueryData(["board", "is:open"])).toBeDefined();
    });
    await act(async () => {
      await Promise.resolve();
    });
    expect(called()).not.toContain("getDesktopAiFreshness");

    enabled = false;
    await act(() => queryClient.invalidateQueries({ queryKey: ["ai-settings"] }));
    expect(await screen.findByText("inactive")).toBeInTheDocument();
    enabled = true;
    await act(() => queryClient.invalidateQueries({ queryKey: ["ai-settings"] }));
    await waitFor(() => {
      expect(called()).toContain("getDesktopAiFreshness");
    });
  });

  it("never starts on its own without a stored filter or with AI off, but Hard regenerate still forces", async () => {
    boardFilterQueryStore.set("");
    const { host, called } = start({ board: board(["a"]) });
    await waitFor(() => {
      expect(called()).toContain("getDesktopBoard");
    });
    act(() => {
      notifySyncSuccess({ status: "synced" });
    });
    await act(async () => {
      await Promise.resolve();
    });
    expect(called()).not.toContain("getDesktopAiFreshness");

    await act(async () => {
      await regenerateDashboardNow();
    });
    const generate = host.invoke.mock.calls.find(([name]) => name === "generateDesktopAiDashboard");
    expect(generate?.[1]).toEqual({ digest: board(["a"]).digest, options: { force: true } });
    expect(called()).not.toContain("getDesktopAiFreshness");
  });

  it("refuses Hard regenerate before the runner is set up and for an empty board", async () => {
    expect(() => regenerateDashboardNow()).toThrow(notReadyText);
    const { called, view } = start({ board: board([]) });
    await waitFor(() => {
      expect(called()).toContain("getDesktopBoard");
    });
    await act(async () => {
      await Promise.resolve();
    });
    expect(() => regenerateDashboardNow()).toThrow(noOpenReviewsText);
    view.unmount();
    expect(() => regenerateDashboardNow()).toThrow(notReadyText);
  });
});
