import { createMemoryHistory } from "@tanstack/react-router";
import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { App } from "../../app/app";
import { createQueryClient } from "../../app/query-client";
import { createAppRouter } from "../../routes/router";
import { boardFilterQueryStore } from "../../state/local-stores";
import { installFakeHost } from "../../test/fake-host";
import { emptyDigest } from "../board/test-fixtures";

function startAt(path: string, onboarding: object) {
  let tokenConfigured = false;
  const host = installFakeHost();
  host.invoke.mockImplementation((name: string, args: object) => {
    const answers: Record<string, unknown> = {
      getDesktopOnboardingState: onboarding,
      getDesktopGithubSettingsStatus: { repositories: ["acme/api"], tokenConfigured, storage: "stronghold" },
      saveDesktopGithubSettings: { repositories: ["acme/api"], tokenConfigured: true, storage: "stronghold" },
      saveDesktopOnboardingState: args,
      syncDesktopGithubData: { status: "synced" },
      getDesktopSyncStatus: {},
      getDesktopAttentionSettings: { elevatedAfterHours: 24, overdueAfterHours: 72 },
      getDesktopBoard: { items: [], digest: emptyDigest(), trayQueue: [] },
    };
    if (name === "saveDesktopGithubSettings") tokenConfigured = true;
    return Promise.resolve(answers[name] ?? null);
  });
  const router = createAppRouter(createMemoryHistory({ initialEntries: [path] }));
  render(<App router={router} queryClient={createQueryClient()} />);
  return { host, router };
}

describe("onboarding", () => {
  afterEach(() => {
    boardFilterQueryStore.set("");
  });

  it("starts on the first slide when the intro was never passed", async () => {
    startAt("/onboarding", { version: 1 });
    expect(await screen.findByText("Step 1 of 5")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Back" })).toBeDisabled();
  });

  it("sends someone who skipped the intro and has no token straight to the setup form", async () => {
    startAt("/onboarding", { version: 1, introSkippedAt: "2026-03-01T10:00:00.000Z" });
    expect(await screen.findByRole("heading", { name: "Connect the repositories you review" })).toBeInTheDocument();
  });

  it.each([
    ["stores the default board filter when none is stored", "", "is:open user-review-requested:@me"],
    ["keeps a board filter already stored", "is:open label:bug", "is:open label:bug"],
  ])("completing %s, records completion and opens the dashboard", async (_case, stored, expected) => {
    boardFilterQueryStore.set(stored);
    const { host, router } = startAt("/onboarding", { version: 1, introSkippedAt: "2026-03-01T10:00:00.000Z" });
    const user = userEvent.setup();
    await user.type(await screen.findByLabelText("Read-only GitHub token"), "ghp_x");
    await user.click(screen.getByRole("button", { name: "Save and sync" }));

    await waitFor(() => {
      expect(router.state.location.pathname).toBe("/");
    });
    expect(boardFilterQueryStore.get()).toBe(expected);
    expect(host.invoke).toHaveBeenCalledWith("saveDesktopGithubSettings", { repositories: "acme/api", token: "ghp_x" });
    const saved = host.invoke.mock.calls.find(([name]) => name === "saveDesktopOnboardingState")?.[1];
    expect(saved).toMatchObject({ version: 1, introSkippedAt: "2026-03-01T10:00:00.000Z", completedAt: expect.any(String) as string });
    expect(host.invoke).toHaveBeenCalledWith("syncDesktopGithubData", { force: true, ...(stored === "" ? {} : { githubSearchQuery: stored }) });
  });
});
