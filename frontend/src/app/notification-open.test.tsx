import { createMemoryHistory } from "@tanstack/react-router";
import { act, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DesktopBoard } from "../bridge/board";
import { cardElementId } from "../features/board/board-filters";
import { boardItem, digestItem, emptyDigest } from "../features/board/test-fixtures";
import { createAppRouter } from "../routes/router";
import { noPreviewFeatures } from "../state/preferences";
import { installFakeHost } from "../test/fake-host";
import { App } from "./app";
import { notificationDestination } from "./notification-open";
import { createQueryClient } from "./query-client";

describe("where a clicked notification leads", () => {
  const detailOn = { ...noPreviewFeatures, pullRequestDetail: true };
  it.each([
    ["one pull request, detail preview on", "open-pull-request", { key: "PR_1" }, detailOn,
      { to: "/pull-requests/$pullRequestId", params: { pullRequestId: "PR_1" } }],
    ["one pull request, detail preview off", "open-pull-request", { key: "PR_1" }, noPreviewFeatures, { to: "/", search: { focus: "PR_1" } }],
    ["several pull requests", "open-your-move", null, detailOn, { to: "/", search: { tab: "your-move" } }],
    ["no key", "open-pull-request", {}, detailOn, undefined],
    ["an empty key", "open-pull-request", { key: "" }, detailOn, undefined],
    ["a key that is not a text", "open-pull-request", { key: 7 }, detailOn, undefined],
    ["no payload", "open-pull-request", null, detailOn, undefined],
  ] as const)("%s", (_name, event, payload, previews, expected) => {
    expect(notificationDestination(event, payload, previews)).toEqual(expected);
  });
});

interface Entry {
  id: string;
  waitingOn: "you" | "author";
}

const boardOf = (...entries: Entry[]): DesktopBoard => ({
  items: entries.map((entry, index) =>
    boardItem(entry.id, { title: `Title ${entry.id}`, number: index + 1, waitingOn: entry.waitingOn }),
  ),
  digest: {
    ...emptyDigest(entries.map((entry) => digestItem(entry.id, { waitingOn: entry.waitingOn }))),
  },
  trayQueue: [],
});

/** The whole app at `path`; `board` is read on every board request, so a test may change it meanwhile. */
function startApp(board: () => DesktopBoard, previews = noPreviewFeatures, path = "/settings") {
  const host = installFakeHost({ preferences: { previews } });
  const answers: Record<string, () => unknown> = {
    getDesktopOnboardingState: () => ({ version: 1, completedAt: "2026-03-01T10:00:00.000Z" }),
    getDesktopGithubSettingsStatus: () => ({ repositories: ["acme/widgets"], tokenConfigured: true, storage: "stronghold" }),
    getDesktopAttentionSettings: () => ({ elevatedAfterHours: 24, overdueAfterHours: 72 }),
    getDesktopAiSettings: () => ({ enabled: false, provider: "codex", model: "m", apiKeyConfigured: false }),
    getDesktopSyncStatus: () => ({ syncing: false }),
    getDesktopBoard: board,
  };
  host.invoke.mockImplementation((name: string) => {
    const answer = answers[name];
    return Promise.resolve(answer === undefined ? null : answer());
  });
  const router = createAppRouter(createMemoryHistory({ initialEntries: [path] }));
  render(<App router={router} queryClient={createQueryClient()} />);
  return { host, router };
}

const card = (id: string) => document.getElementById(cardElementId(id));
const statusTab = (label: string) =>
  within(screen.getByRole("group", { name: "Status filter" })).getByRole("button", { name: new RegExp(`^${label}`) });

describe("a clicked notification opens the window at what it names", () => {
  const scrollIntoView = vi.fn();
  beforeEach(() => {
    Element.prototype.scrollIntoView = scrollIntoView;
    scrollIntoView.mockClear();
  });
  afterEach(() => {
    localStorage.clear();
  });
  const board = boardOf({ id: "pr-1", waitingOn: "author" }, { id: "pr-2", waitingOn: "you" }, { id: "pr-3", waitingOn: "you" });

  it("opens the pull request's detail view while its preview is on", async () => {
    const { host, router } = startApp(() => board, { ...noPreviewFeatures, pullRequestDetail: true });
    await screen.findByRole("heading", { name: "Settings" });
    act(() => {
      host.dispatch("open-pull-request", { key: "pr-2" });
    });
    await waitFor(() => {
      expect(router.state.location.pathname).toBe("/pull-requests/pr-2");
    });
  });

  it("without the preview, focuses its card on the dashboard, then leaves the address clean", async () => {
    const { host, router } = startApp(() => board);
    await screen.findByRole("heading", { name: "Settings" });
    act(() => {
      host.dispatch("open-pull-request", { key: "pr-3" });
    });
    await waitFor(() => {
      expect(card("pr-3")).toHaveClass("ring-2");
    });
    expect(card("pr-2")).not.toHaveClass("ring-2");
    await waitFor(() => {
      expect(scrollIntoView).toHaveBeenCalled();
    });
    await waitFor(() => {
      expect(router.state.location.search).toEqual({});
    });
    expect(router.state.location.pathname).toBe("/");
  });

  it("for several, shows the dashboard's Your move tab", async () => {
    const { host, router } = startApp(() => board);
    await screen.findByRole("heading", { name: "Settings" });
    act(() => {
      host.dispatch("open-your-move");
    });
    await waitFor(() => {
      expect(statusTab("Your move")).toHaveAttribute("aria-pressed", "true");
    });
    expect(screen.queryByText("Title pr-1")).not.toBeInTheDocument();
    expect(screen.getByText("Title pr-2")).toBeInTheDocument();
    await waitFor(() => {
      expect(router.state.location.search).toEqual({});
    });
  });

  it("waits for the board to list a pull request the page has not read yet", async () => {
    let current = boardOf({ id: "pr-1", waitingOn: "author" });
    const { host } = startApp(() => current, noPreviewFeatures, "/");
    expect(await screen.findByText("Title pr-1")).toBeInTheDocument();
    act(() => {
      host.dispatch("open-pull-request", { key: "pr-9" });
    });
    current = boardOf({ id: "pr-1", waitingOn: "author" }, { id: "pr-9", waitingOn: "you" });
    act(() => {
      host.dispatch("board-changed");
    });
    await waitFor(() => {
      expect(card("pr-9")).toHaveClass("ring-2");
    });
  });
});
