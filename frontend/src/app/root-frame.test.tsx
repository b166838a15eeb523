import { createMemoryHistory } from "@tanstack/react-router";
import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { createAppRouter } from "../routes/router";
import { installFakeHost } from "../test/fake-host";
import { App } from "./app";
import { createQueryClient } from "./query-client";

function startApp(path: string, operations: Record<string, unknown>) {
  const host = installFakeHost();
  host.invoke.mockImplementation((name: string) =>
    name in operations ? Promise.resolve(operations[name]) : Promise.resolve(null),
  );
  const router = createAppRouter(createMemoryHistory({ initialEntries: [path] }));
  render(<App router={router} queryClient={createQueryClient()} />);
  return { host, router };
}

const noToken = {
  getDesktopOnboardingState: { version: 1 },
  getDesktopGithubSettingsStatus: { repositories: [], tokenConfigured: false, storage: "stronghold" },
  syncDesktopGithubData: { status: "no-credentials" },
  getDesktopSyncStatus: {},
  getDesktopAttentionSettings: { elevatedAfterHours: 24, overdueAfterHours: 72 },
  getDesktopBoard: { items: [], digest: { items: [] }, trayQueue: [] },
  getDesktopAiSettings: { enabled: false, provider: "openrouter", model: "", apiKeyConfigured: false },
};

describe("root frame", () => {
  it("shows the product name, a Home link and a Settings link in the header", async () => {
    startApp("/settings", noToken);
    const header = await screen.findByRole("banner");
    expect(header).toHaveTextContent("Quorvane");
    expect(screen.getByRole("link", { name: "Home" })).toBeInTheDocument();
    expect(await screen.findByRole("heading", { name: "Settings" })).toBeInTheDocument();
  });

  it.each(["/", "/pull-requests/abc"])("sends %s to onboarding while no token is configured", async (path) => {
    const { router } = startApp(path, noToken);
    expect(await screen.findByRole("heading", { name: "First run setup" })).toBeInTheDocument();
    expect(router.state.location.pathname).toBe("/onboarding");
  });

  it("keeps /settings reachable without a token", async () => {
    const { router } = startApp("/settings", noToken);
    expect(await screen.findByRole("region", { name: "GitHub connection" })).toBeInTheDocument();
    expect(router.state.location.pathname).toBe("/settings");
  });

  it("shows a failed app state in a banner with Retry outside the setup screens", async () => {
    const host = installFakeHost();
    host.invoke.mockImplementation((name: string) =>
      name === "getDesktopOnboardingState"
        ? Promise.reject(new Error("The onboarding record is unreadable."))
        : Promise.resolve(name === "getDesktopGithubSettingsStatus" ? { ...noToken.getDesktopGithubSettingsStatus, tokenConfigured: true } : null),
    );
    render(<App router={createAppRouter(createMemoryHistory({ initialEntries: ["/pull-requests/x"] }))} queryClient={createQueryClient()} />);
    expect(await screen.findByText("The onboarding record is unreadable.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Retry" })).toBeInTheDocument();
    expect(screen.getByRole("heading", { name: "Pull request not available" })).toBeInTheDocument();
  });
});
