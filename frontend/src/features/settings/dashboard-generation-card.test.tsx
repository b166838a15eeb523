import { QueryClientProvider } from "@tanstack/react-query";
import { createMemoryHistory, createRootRoute, createRoute, createRouter, Outlet, RouterProvider } from "@tanstack/react-router";
import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { createQueryClient } from "../../app/query-client";
import { useHostEvents } from "../../app/host-events";
import type { SyncStatus } from "../../bridge/sync";
import { installFakeHost } from "../../test/fake-host";
import { boardItem, digestItem, emptyDigest } from "../board/test-fixtures";
import { DashboardGenerationCard } from "./dashboard-generation-card";

const board = { items: [boardItem("a")], digest: emptyDigest([digestItem("a")]), trayQueue: [] };
const generated = {
  content: { startHere: { headline: "Nothing urgent.", entries: [] }, whatMoved: { entries: [] }, cards: [] },
  generatedAt: "2026-12-15T10:00:00Z",
  model: "m",
  isStale: false,
};

type Answer = () => unknown;

/** The card on /settings below a frame that follows the host's events, as the app places it. */
function renderCard(aiEnabled: boolean, answers: Record<string, Answer> = {}) {
  const host = installFakeHost({ preferences: { boardFilterQuery: "is:open" } });
  const defaults: Record<string, Answer> = {
    getDesktopAiSettings: () => ({ enabled: aiEnabled, provider: "codex", model: "m", apiKeyConfigured: false }),
    getDesktopBoard: () => board,
    getDesktopSyncStatus: () => ({ syncing: false }),
  };
  host.invoke.mockImplementation((name: string) => {
    const answer = answers[name] ?? defaults[name];
    return Promise.resolve(answer === undefined ? null : answer());
  });
  const rootRoute = createRootRoute({
    component: function Frame() {
      useHostEvents();
      return <Outlet />;
    },
  });
  const history = createMemoryHistory({ initialEntries: ["/settings"] });
  const router = createRouter({
    routeTree: rootRoute.addChildren([
      createRoute({ getParentRoute: () => rootRoute, path: "/", component: () => <p>Dashboard screen</p> }),
      createRoute({ getParentRoute: () => rootRoute, path: "/settings", component: DashboardGenerationCard }),
    ]),
    history,
  });
  render(
    <QueryClientProvider client={createQueryClient()}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
  return { host, history };
}

const enabledButton = async () => {
  const button = await screen.findByRole("button", { name: "Hard regenerate dashboard" });
  // Enabled once the AI settings, the stored filter and the board have loaded.
  await waitFor(() => {
    expect(button).toBeEnabled();
  });
  return button;
};

describe("dashboard generation card", () => {
  it("forces a dashboard for the board of the stored filter, without briefs, and opens the dashboard", async () => {
    const user = userEvent.setup();
    const { host, history } = renderCard(true, { generateDesktopAiDashboard: () => generated });
    await user.click(await enabledButton());
    await waitFor(() => {
      expect(history.location.pathname).toBe("/");
    });
    expect(host.invoke).toHaveBeenCalledWith("getDesktopBoard", { githubSearchQuery: "is:open" });
    expect(host.invoke).toHaveBeenCalledWith("generateDesktopAiDashboard", { digest: board.digest, options: { force: true } });
    expect(host.invoke).not.toHaveBeenCalledWith("generateDesktopAiPrBrief", expect.anything());
  });

  it("refuses in a red band and stays on the page while no board could be read", async () => {
    const user = userEvent.setup();
    const { host, history } = renderCard(true, { getDesktopBoard: () => Promise.reject(new Error("The store is locked.")) });
    await user.click(await enabledButton());
    expect(await screen.findByRole("alert")).toHaveTextContent("Background dashboard generation is not ready yet.");
    expect(history.location.pathname).toBe("/settings");
    expect(host.invoke).not.toHaveBeenCalledWith("generateDesktopAiDashboard", expect.anything());
  });

  it("says the forced dashboard waits for another AI request while it is pending and the core reports so", async () => {
    const user = userEvent.setup();
    const busy = { modelCalls: { running: 3, waiting: 1 }, reviews: { running: 0, waiting: 0 }, statusText: "Waiting for another AI request…" };
    const { host, history } = renderCard(true, {
      generateDesktopAiDashboard: () => new Promise(() => undefined),
      getDesktopAiCallStatus: () => busy,
    });
    await user.click(await enabledButton());
    await waitFor(() => {
      expect(history.location.pathname).toBe("/");
    });
    act(() => {
      history.push("/settings");
    });
    await waitFor(() => {
      expect(screen.getByRole("status")).toHaveTextContent("Waiting for another AI request…");
    });
    expect(host.invoke).toHaveBeenCalledWith("getDesktopAiCallStatus", {});
  });

  it("asks nothing about waiting AI requests for the core's own background pass", async () => {
    const { host } = renderCard(true, {
      getDesktopSyncStatus: () => ({ syncing: false, aiProgress: { kind: "dashboard" } }),
      getDesktopAiCallStatus: () => ({
        modelCalls: { running: 3, waiting: 1 },
        reviews: { running: 0, waiting: 0 },
        statusText: "Waiting for another AI request…",
      }),
    });
    expect(await screen.findByRole("status")).toHaveTextContent("Updating the dashboard in the background...");
    expect(host.invoke).not.toHaveBeenCalledWith("getDesktopAiCallStatus", expect.anything());
  });

  it("is disabled while AI is off", async () => {
    renderCard(false);
    const button = await screen.findByRole("button", { name: "Hard regenerate dashboard" });
    await act(() => Promise.resolve());
    expect(button).toBeDisabled();
  });

  it("shows the core's background progress in place of the button and its error in a red band", async () => {
    let status: SyncStatus = { syncing: false, aiProgress: { kind: "brief", index: 2, total: 5 } };
    const { host } = renderCard(true, { getDesktopSyncStatus: () => status });
    expect(await screen.findByRole("status")).toHaveTextContent("Updating briefs 2 of 5 in the background...");
    expect(screen.queryByRole("button", { name: "Hard regenerate dashboard" })).not.toBeInTheDocument();

    status = { syncing: false, aiProgress: { kind: "error", message: "Insufficient credits." } };
    act(() => {
      host.dispatch("sync-status-changed");
    });
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Background updates paused after an error; the next sync retries. Insufficient credits.",
    );
    expect(screen.getByRole("button", { name: "Hard regenerate dashboard" })).toBeInTheDocument();
  });
});
