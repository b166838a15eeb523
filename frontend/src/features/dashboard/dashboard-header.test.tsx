import { QueryClientProvider } from "@tanstack/react-query";
import { createMemoryHistory, createRootRoute, createRoute, createRouter, RouterProvider } from "@tanstack/react-router";
import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { createQueryClient } from "../../app/query-client";
import type { AiSettings } from "../../bridge/ai-settings";
import type { DesktopBoard } from "../../bridge/board";
import type { SyncStatus } from "../../bridge/sync";
import { noPreviewFeatures } from "../../state/preferences";
import { installFakeHost, type FakeHostOptions } from "../../test/fake-host";
import { TooltipProvider } from "../../ui/tooltip";
import { boardItem, digestItem, emptyDigest } from "../board/test-fixtures";
import { DashboardScreen } from "./dashboard-screen";
import { deferred } from "../../test/deferred";

const board: DesktopBoard = { items: [boardItem("a", { title: "Title a" })], digest: emptyDigest([digestItem("a")]), trayQueue: [] };
const aiOn: AiSettings = { enabled: true, provider: "codex", model: "gpt-5.5", apiKeyConfigured: false };
const aiOff: AiSettings = { ...aiOn, enabled: false };
const justNow = () => new Date(Date.now() - 30_000).toISOString();

type Answer = () => unknown;

/** The dashboard as the app shows it, with the host answering from `answers` (a function may return a promise). */
function renderDashboard(answers: Record<string, Answer>, preferences: FakeHostOptions["preferences"] = {}) {
  const host = installFakeHost({ preferences });
  host.invoke.mockImplementation((name: string) => {
    const answer = answers[name];
    return Promise.resolve(answer === undefined ? null : answer());
  });
  const rootRoute = createRootRoute();
  const router = createRouter({
    routeTree: rootRoute.addChildren([
      createRoute({ getParentRoute: () => rootRoute, path: "/", component: DashboardScreen }),
      createRoute({ getParentRoute: () => rootRoute, path: "/settings", component: () => null }),
    ]),
    history: createMemoryHistory({ initialEntries: ["/"] }),
  });
  render(
    <QueryClientProvider client={createQueryClient()}>
      <TooltipProvider>
        <RouterProvider router={router} />
      </TooltipProvider>
    </QueryClientProvider>,
  );
  return host;
}

const ready = {
  getDesktopBoard: () => board,
  getDesktopGithubSettingsStatus: () => ({ repositories: ["acme/api"], tokenConfigured: true, storage: "stronghold" }),
};
const offText = /AI summaries are off/;
const aiLineText = "Background updates will fill AI sections after the next sync.";

describe("dashboard header while the AI settings load", () => {
  const preferences = { boardFilterQuery: "is:open", previews: { ...noPreviewFeatures, boardChat: true } };

  it.each([
    ["on", aiOn],
    ["off", aiOff],
  ])("shows nothing of AI until the settings are read, then AI %s", async (_case, settings) => {
    const read = deferred<AiSettings>();
    renderDashboard(
      { ...ready, getDesktopSyncStatus: () => ({ syncing: false, lastSyncedAt: justNow() }), getDesktopAiSettings: () => read.promise },
      preferences,
    );
    expect(await screen.findByText("· synced just now")).toBeInTheDocument();
    expect(screen.getByText("Title a")).toBeInTheDocument();
    expect(screen.queryByText(offText)).toBeNull();
    expect(screen.queryByText(aiLineText)).toBeNull();
    expect(screen.queryByRole("region", { name: "Start here" })).toBeNull();
    expect(screen.queryByRole("button", { name: /board chat/i })).toBeNull();

    read.resolve(settings);
    if (settings.enabled) {
      expect(await screen.findByText(aiLineText)).toBeInTheDocument();
      expect(screen.getByRole("region", { name: "Start here" })).toBeInTheDocument();
      expect(screen.getByRole("button", { name: /board chat/i })).toBeInTheDocument();
      expect(screen.queryByText(offText)).toBeNull();
    } else {
      expect(await screen.findByText(offText)).toBeInTheDocument();
      expect(screen.queryByText(aiLineText)).toBeNull();
      expect(screen.queryByRole("region", { name: "Start here" })).toBeNull();
      expect(screen.queryByRole("button", { name: /board chat/i })).toBeNull();
    }
  });

  it("shows neither the off notice nor AI parts after the settings read failed", async () => {
    renderDashboard(
      { ...ready, getDesktopSyncStatus: () => ({ syncing: false }), getDesktopAiSettings: () => Promise.reject(new Error("The vault is locked.")) },
      preferences,
    );
    expect(await screen.findByText("· not synced yet")).toBeInTheDocument();
    await waitFor(() => {
      expect(screen.queryByText(offText)).toBeNull();
    });
    expect(screen.queryByText(aiLineText)).toBeNull();
    expect(screen.queryByRole("region", { name: "Start here" })).toBeNull();
  });
});

describe("dashboard header after a failed sync", () => {
  it("adds the amber notice with the failure's sentence and a forced retry", async () => {
    const user = userEvent.setup();
    const status: SyncStatus = {
      syncing: false,
      lastSyncedAt: justNow(),
      lastFailure: { failedAt: new Date().toISOString(), failingSince: new Date().toISOString(), error: "GitHub could not be reached." },
    };
    const sync = deferred<unknown>();
    const host = renderDashboard({ ...ready, getDesktopSyncStatus: () => status, getDesktopAiSettings: () => aiOff, syncDesktopNow: () => sync.promise });
    const notice = await screen.findByText("· last sync failed");
    // The label keeps telling of the last success.
    expect(screen.getByText(/· synced just now/)).toBeInTheDocument();
    expect(notice.closest(".text-amber-600")).not.toBeNull();
    await user.hover(notice);
    expect(await screen.findByRole("tooltip")).toHaveTextContent("GitHub could not be reached.");

    await user.click(screen.getByRole("button", { name: "Retry" }));
    expect(host.invoke).toHaveBeenCalledWith("syncDesktopNow", {});
    // While the retry runs the label says so, and the notice waits for its outcome.
    expect(await screen.findByText("· syncing with GitHub…")).toBeInTheDocument();
    expect(screen.queryByText("· last sync failed")).toBeNull();
  });

  it("shows a failed manual sync at once, before the status is read again", async () => {
    const user = userEvent.setup();
    let statusReads = 0;
    const reread = deferred<SyncStatus>();
    const sync = deferred<unknown>();
    renderDashboard({
      ...ready,
      getDesktopAiSettings: () => aiOff,
      // The first read answers; the one after the failure never does.
      getDesktopSyncStatus: () => (++statusReads === 1 ? { syncing: false, lastSyncedAt: justNow() } : reread.promise),
      syncDesktopNow: () => sync.promise,
    });
    expect(await screen.findByText("· synced just now")).toBeInTheDocument();
    expect(screen.queryByText("· last sync failed")).toBeNull();

    await user.click(screen.getByRole("button", { name: "Sync with GitHub now" }));
    expect(await screen.findByText("· syncing with GitHub…")).toBeInTheDocument();
    sync.reject(new Error("GitHub could not be reached for GET /repos/acme/api/pulls (Couldn't connect to server)."));

    const notice = await screen.findByText("· last sync failed");
    expect(screen.getByText(/· synced just now/)).toBeInTheDocument();
    await user.hover(notice);
    expect(await screen.findByRole("tooltip")).toHaveTextContent("GitHub could not be reached for GET /repos/acme/api/pulls");
    // The status was asked again, and the notice did not wait for it.
    expect(statusReads).toBe(2);
  });
});
