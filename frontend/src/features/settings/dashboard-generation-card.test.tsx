import { QueryClientProvider } from "@tanstack/react-query";
import { createMemoryHistory, createRootRoute, createRoute, createRouter, RouterProvider } from "@tanstack/react-router";
import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it } from "vitest";
import { createQueryClient } from "../../app/query-client";
import { boardFilterQueryStore } from "../../state/local-stores";
import { installFakeHost } from "../../test/fake-host";
import { setAiProgress } from "../ai/ai-progress";
import { boardItem, digestItem, emptyDigest } from "../board/test-fixtures";
import { DashboardGenerationCard } from "./dashboard-generation-card";

function renderCard(aiEnabled: boolean) {
  const host = installFakeHost();
  host.invoke.mockImplementation((name: string) => {
    if (name === "getDesktopAiSettings")
      return Promise.resolve({ enabled: aiEnabled, provider: "codex", model: "m", apiKeyConfigured: false });
    if (name === "getDesktopBoard")
      return Promise.resolve({ items: [boardItem("a")], digest: emptyDigest([digestItem("a")]), trayQueue: [] });
    return Promise.resolve(null);
  });
  const rootRoute = createRootRoute();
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

describe("dashboard generation card", () => {
  beforeEach(() => {
    boardFilterQueryStore.set("is:open");
    setAiProgress({ kind: "idle" });
  });

  it("shows a refusal in a red band and stays on the page", async () => {
    const user = userEvent.setup();
    const { history } = renderCard(true);
    const button = await screen.findByRole("button", { name: "Hard regenerate dashboard" });
    // Enabled once the AI settings and the board have loaded.
    await waitFor(() => {
      expect(button).toBeEnabled();
    });
    await user.click(button);
    expect(await screen.findByRole("alert")).toHaveTextContent("Background dashboard generation is not ready yet.");
    expect(history.location.pathname).toBe("/settings");
  });

  it("is disabled while AI is off", async () => {
    renderCard(false);
    const button = await screen.findByRole("button", { name: "Hard regenerate dashboard" });
    expect(button).toBeDisabled();
  });

  it("shows the runner's progress in place of the button and its error in a red band", async () => {
    renderCard(true);
    await screen.findByRole("button", { name: "Hard regenerate dashboard" });
    act(() => {
      setAiProgress({ kind: "brief", index: 2, total: 5 });
    });
    expect(screen.getByRole("status")).toHaveTextContent("Updating briefs 2 of 5 in the background...");
    expect(screen.queryByRole("button", { name: "Hard regenerate dashboard" })).not.toBeInTheDocument();
    act(() => {
      setAiProgress({ kind: "error", message: "Insufficient credits." });
    });
    expect(screen.getByRole("alert")).toHaveTextContent(
      "Background updates paused after an error; the next sync retries. Insufficient credits.",
    );
  });
});
