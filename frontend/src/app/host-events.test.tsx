import { createMemoryHistory } from "@tanstack/react-router";
import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { DesktopBoard } from "../bridge/board";
import { legacyStorageKeys } from "../bridge/preferences";
import type { SyncStatus } from "../bridge/sync";
import { boardItem, digestItem, emptyDigest } from "../features/board/test-fixtures";
import { createAppRouter } from "../routes/router";
import { noPreviewFeatures } from "../state/preferences";
import { installFakeHost, type FakeHostOptions } from "../test/fake-host";
import { App } from "./app";
import { createQueryClient } from "./query-client";

const boardOf = (...titles: string[]): DesktopBoard => ({
  items: titles.map((title, index) => boardItem(`pr-${String(index)}`, { title, number: index + 1 })),
  digest: emptyDigest(titles.map((_title, index) => digestItem(`pr-${String(index)}`))),
  trayQueue: [],
});
const minutesAgo = (minutes: number) => new Date(Date.now() - minutes * 60_000).toISOString();
const aiOn = { enabled: true, provider: "codex", model: "m", apiKeyConfigured: false };

/** The whole app at `path` on a host whose answers the test may change meanwhile. */
function startApp(answers: Record<string, () => unknown>, options: FakeHostOptions = {}, path = "/") {
  const host = installFakeHost(options);
  const defaults: Record<string, () => unknown> = {
    getDesktopOnboardingState: () => ({ version: 1, completedAt: "2026-03-01T10:00:00.000Z" }),
    getDesktopGithubSettingsStatus: () => ({ repositories: ["acme/api"], tokenConfigured: true, storage: "stronghold" }),
    getDesktopAttentionSettings: () => ({ elevatedAfterHours: 24, overdueAfterHours: 72 }),
    getDesktopAiSettings: () => ({ ...aiOn, enabled: false }),
    getDesktopSyncStatus: () => ({ syncing: false }),
    getDesktopBoard: () => boardOf("First title"),
  };
  host.invoke.mockImplementation((name: string) => {
    const answer = answers[name] ?? defaults[name];
    return Promise.resolve(answer === undefined ? null : answer());
  });
  const router = createAppRouter(createMemoryHistory({ initialEntries: [path] }));
  const view = render(<App router={router} queryClient={createQueryClient()} />);
  const calls = (name: string) => host.invoke.mock.calls.filter(([called]) => called === name).map(([, args]) => args);
  return { host, router, view, calls };
}

describe("the page as a view of the core's cycle", () => {
  afterEach(() => {
    vi.useRealTimers();
    localStorage.clear();
  });

  it("starts no sync of its own: not at start, on focus, on becoming visible, nor in ten minutes", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { calls } = startApp({});
    expect(await screen.findByText("First title")).toBeInTheDocument();

    window.dispatchEvent(new Event("focus"));
    document.dispatchEvent(new Event("visibilitychange"));
    await act(() => vi.advanceTimersByTimeAsync(10 * 60_000));
    expect([...calls("syncDesktopNow"), ...calls("syncDesktopGithubData")]).toEqual([]);
    expect(calls("set_tray_status")).toEqual([]);
    expect(calls("set_tray_review_items")).toEqual([]);
  });

  it("follows the core's events: the label after sync-status-changed, the board after board-changed", async () => {
    let status: SyncStatus = { syncing: false, lastSyncedAt: minutesAgo(5) };
    let board = boardOf("First title");
    const { host } = startApp({ getDesktopSyncStatus: () => status, getDesktopBoard: () => board });
    expect(await screen.findByText("· synced 5m ago")).toBeInTheDocument();
    expect(host.listenedEvents()).toEqual([
      "ai-updated",
      "board-changed",
      "color-scheme-changed",
      "open-pull-request",
      "open-your-move",
      "review-finished",
      "sync-status-changed",
      "tray-open-settings",
    ]);

    status = { ...status, syncing: true };
    act(() => {
      host.dispatch("sync-status-changed");
    });
    expect(await screen.findByText("· syncing with GitHub…")).toBeInTheDocument();

    status = { syncing: false, lastSyncedAt: minutesAgo(0) };
    board = boardOf("Second title");
    // The status alone says nothing of the board.
    act(() => {
      host.dispatch("sync-status-changed");
    });
    expect(await screen.findByText("· synced just now")).toBeInTheDocument();
    expect(screen.getByText("First title")).toBeInTheDocument();
    act(() => {
      host.dispatch("board-changed");
    });
    expect(await screen.findByText("Second title")).toBeInTheDocument();
  });

  it.each<[string, SyncStatus["aiProgress"], string]>([
    ["the dashboard", { kind: "dashboard" }, "Updating the dashboard in the background..."],
    ["a brief", { kind: "brief", index: 2, total: 5 }, "Updating briefs 2 of 5 in the background..."],
    [
      "a paused pass",
      { kind: "error", message: "OpenRouter rejected the API key." },
      "Background updates paused after an error; the next sync retries. OpenRouter rejected the API key.",
    ],
  ])("tells of the core's AI pass at work on %s in the header", async (_case, aiProgress, text) => {
    let status: SyncStatus = { syncing: false };
    const { host } = startApp(
      { getDesktopSyncStatus: () => status, getDesktopAiSettings: () => aiOn, getDesktopAiDashboard: () => null },
      { preferences: { boardFilterQuery: "is:open" } },
    );
    expect(await screen.findByText("First title")).toBeInTheDocument();
    expect(screen.queryByText(text)).toBeNull();
    status = aiProgress === undefined ? status : { syncing: false, aiProgress };
    act(() => {
      host.dispatch("sync-status-changed");
    });
    expect(await screen.findByText(text)).toBeInTheDocument();
  });

  it("reads the AI dashboard again when the core's pass wrote one", async () => {
    let generatedAt = minutesAgo(180);
    const { host, calls } = startApp(
      {
        getDesktopAiSettings: () => aiOn,
        getDesktopAiDashboard: () => ({
          content: { startHere: { headline: "Start.", entries: [] }, whatMoved: { entries: [] }, cards: [] },
          generatedAt,
          model: "m/x",
          isStale: false,
        }),
      },
      { preferences: { boardFilterQuery: "is:open" } },
    );
    expect(await screen.findByText("Generated 3h ago · m/x")).toBeInTheDocument();
    generatedAt = minutesAgo(0);
    act(() => {
      host.dispatch("ai-updated");
    });
    expect(await screen.findByText("Generated just now · m/x")).toBeInTheDocument();
    expect(calls("getDesktopAiDashboard")).toHaveLength(2);
  });

  it("asks the core for Sync now and shows its refusal at once", async () => {
    const user = userEvent.setup();
    let refuse!: (failure: Error) => void;
    // The status read after the refusal never answers: the notice must not wait for it.
    let reads = 0;
    const { calls } = startApp({
      getDesktopSyncStatus: () => (++reads === 1 ? { syncing: false, lastSyncedAt: minutesAgo(5) } : new Promise(() => undefined)),
      syncDesktopNow: () =>
        new Promise((_resolve, reject) => {
          refuse = reject;
        }),
    });
    // The button waits for the first status read; on a loaded machine that read may come after it is drawn.
    const button = await screen.findByRole("button", { name: "Sync with GitHub now" });
    await waitFor(() => {
      expect(button).toBeEnabled();
    });
    await user.click(button);
    await waitFor(() => {
      expect(calls("syncDesktopNow")).toEqual([{}]);
    });
    expect(await screen.findByText("· syncing with GitHub…")).toBeInTheDocument();
    act(() => {
      refuse(new Error("GitHub could not be reached."));
    });
    expect(await screen.findByText("· last sync failed")).toBeInTheDocument();
  });

  it("opens Settings when the tray asks", async () => {
    const { host, router } = startApp({});
    expect(await screen.findByText("First title")).toBeInTheDocument();
    act(() => {
      host.dispatch("tray-open-settings");
    });
    await waitFor(() => {
      expect(router.state.location.pathname).toBe("/settings");
    });
  });

  it("hands an older version's settings over once, then shows the store's", async () => {
    localStorage.setItem(legacyStorageKeys.boardFilterQuery, "is:open label:bug");
    localStorage.setItem(legacyStorageKeys.previews, JSON.stringify({ ...noPreviewFeatures, boardChat: true }));
    const first = startApp({}, { preferences: { handedOver: false } });
    expect(await screen.findByText("First title")).toBeInTheDocument();
    expect(first.calls("handOverDesktopPreferences")).toEqual([
      { boardFilterQuery: "is:open label:bug", previews: { ...noPreviewFeatures, boardChat: true } },
    ]);
    // The board is the handed-over filter's, never the default's.
    expect(first.calls("getDesktopBoard")).toEqual([{ githubSearchQuery: "is:open label:bug" }]);
    expect(screen.getByRole("textbox", { name: "GitHub review search query" })).toHaveValue("is:open label:bug");
    first.view.unmount();

    // The next start: the store was handed over, and local storage no longer counts.
    localStorage.setItem(legacyStorageKeys.boardFilterQuery, "is:closed");
    const again = startApp({}, { preferences: first.host.preferences() });
    expect(await screen.findByText("First title")).toBeInTheDocument();
    expect(again.calls("handOverDesktopPreferences")).toEqual([]);
    expect(again.calls("getDesktopBoard")).toEqual([{ githubSearchQuery: "is:open label:bug" }]);
  });
});
