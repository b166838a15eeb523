import { createMemoryHistory } from "@tanstack/react-router";
import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { App } from "../../app/app";
import { createQueryClient } from "../../app/query-client";
import { createAppRouter } from "../../routes/router";
import { defaultBoardFilterQuery } from "../../state/preferences";
import { installFakeHost } from "../../test/fake-host";
import { emptyDigest } from "../board/test-fixtures";
import { deferred } from "../../test/deferred";

type Override = (args: Record<string, unknown>) => unknown;

/**
 * The app at `path`, with `storedFilter` as the stored board filter;
 * `overrides` answer in place of the defaults (a function may return a promise).
 */
function startAt(
  path: string,
  onboarding: object,
  overrides: Record<string, Override> = {},
  saved: object = { repositories: ["acme/api"] },
  storedFilter = "",
) {
  let tokenConfigured = false;
  const host = installFakeHost({ preferences: { boardFilterQuery: storedFilter } });
  host.invoke.mockImplementation((name: string, args: object) => {
    const answers: Record<string, unknown> = {
      getDesktopOnboardingState: onboarding,
      getDesktopGithubSettingsStatus: { ...saved, tokenConfigured, storage: "stronghold" },
      saveDesktopGithubSettings: { repositories: ["acme/api"], tokenConfigured: true, storage: "stronghold" },
      saveDesktopOnboardingState: args,
      syncDesktopGithubData: { status: "synced" },
      getDesktopSyncStatus: { syncing: false },
      getDesktopAttentionSettings: { elevatedAfterHours: 24, overdueAfterHours: 72 },
      getDesktopBoard: { items: [], digest: emptyDigest(), trayQueue: [] },
    };
    const override = overrides[name];
    const answer = override === undefined ? answers[name] : override(args as Record<string, unknown>);
    if (name === "saveDesktopGithubSettings") tokenConfigured = true;
    return Promise.resolve(answer ?? null);
  });
  const router = createAppRouter(createMemoryHistory({ initialEntries: [path] }));
  const view = render(<App router={router} queryClient={createQueryClient()} />);
  return { host, router, view };
}

const skipped = { version: 1, introSkippedAt: "2026-03-01T10:00:00.000Z" };
const forcedSyncs = (host: ReturnType<typeof installFakeHost>) =>
  host.invoke.mock.calls.filter(([name, args]) => name === "syncDesktopGithubData" && (args as { force?: boolean }).force === true).map(([, args]) => args);

async function submitToken(user: ReturnType<typeof userEvent.setup>) {
  await user.type(await screen.findByLabelText("Read-only GitHub token"), "ghp_x");
  await user.click(screen.getByRole("button", { name: "Save and sync" }));
}

const preferenceSaves = (host: ReturnType<typeof installFakeHost>) =>
  host.invoke.mock.calls.filter(([name]) => name === "saveDesktopPreferences").map(([, args]) => args);

describe("onboarding", () => {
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
    const { host, router } = startAt("/onboarding", { version: 1, introSkippedAt: "2026-03-01T10:00:00.000Z" }, {}, undefined, stored);
    const user = userEvent.setup();
    await user.type(await screen.findByLabelText("Read-only GitHub token"), "ghp_x");
    await user.click(screen.getByRole("button", { name: "Save and sync" }));

    await waitFor(() => {
      expect(router.state.location.pathname).toBe("/");
    });
    expect(host.preferences().boardFilterQuery).toBe(expected);
    expect(host.invoke).toHaveBeenCalledWith("saveDesktopGithubSettings", { repositories: "acme/api", token: "ghp_x" });
    const saved = host.invoke.mock.calls.find(([name]) => name === "saveDesktopOnboardingState")?.[1];
    expect(saved).toMatchObject({ version: 1, introSkippedAt: "2026-03-01T10:00:00.000Z", completedAt: expect.any(String) as string });
    // Every followed repository, and the board's filter beside it.
    expect(forcedSyncs(host)).toEqual([{ force: true }, { force: true, githubSearchQuery: expected }]);
  });

  it("says what Save and sync waits for and stays disabled until the dashboard opens", async () => {
    const save = deferred<unknown>();
    const sync = deferred<unknown>();
    const { router } = startAt("/onboarding", skipped, {
      saveDesktopGithubSettings: () => save.promise,
      syncDesktopGithubData: (args) => (args.force === true ? sync.promise : { status: "already-fresh" }),
    });
    const user = userEvent.setup();
    await submitToken(user);

    const button = await screen.findByRole("button", { name: "Saving…" });
    expect(button).toBeDisabled();
    save.resolve({ repositories: ["acme/api"], tokenConfigured: true, storage: "stronghold" });
    expect(await screen.findByRole("button", { name: "Syncing…" })).toBeDisabled();
    expect(screen.queryByText("GitHub settings saved. Opening your dashboard.")).toBeNull();
    expect(router.state.location.pathname).toBe("/onboarding");

    sync.resolve({ status: "synced" });
    await waitFor(() => {
      expect(router.state.location.pathname).toBe("/");
    });
  });

  it.each([
    ["stores the default board filter", "", defaultBoardFilterQuery],
    ["keeps the board filter already stored", "is:open label:bug", "is:open label:bug"],
  ])("interrupted during the first sync, %s with the settings", async (_case, stored, expected) => {
    const filterAtSync: string[] = [];
    const { host, view } = startAt(
      "/onboarding",
      skipped,
      {
        syncDesktopGithubData: (args) => {
          if (args.force !== true) return { status: "already-fresh" };
          filterAtSync.push(host.preferences().boardFilterQuery);
          return new Promise(() => undefined);
        },
      },
      undefined,
      stored,
    );
    const user = userEvent.setup();
    await submitToken(user);
    expect(await screen.findByRole("button", { name: "Syncing…" })).toBeDisabled();
    view.unmount();

    expect(host.invoke).not.toHaveBeenCalledWith("saveDesktopOnboardingState", expect.anything());
    expect(host.preferences().boardFilterQuery).toBe(expected);
    // Through the store, only when none was stored, and before the first sync started.
    expect(preferenceSaves(host)).toEqual(stored === "" ? [{ boardFilterQuery: defaultBoardFilterQuery }] : []);
    expect(filterAtSync[0]).toBe(expected);
  });

  const missing = "GitHub answered GET /repos/acme/nope/pulls with status 404: Not Found.";
  const unreachable = "GitHub could not be reached for GET /repos/acme/api/pulls (Couldn't connect to server).";

  it("tells of a repository GitHub does not know beside the repositories field", async () => {
    const { router } = startAt("/onboarding", skipped, {
      syncDesktopGithubData: (args) => (args.force === true ? Promise.reject(new Error(missing)) : { status: "already-fresh" }),
    });
    const user = userEvent.setup();
    await submitToken(user);

    const field = screen.getByLabelText("Repositories");
    await waitFor(() => {
      expect(field).toHaveAccessibleDescription(expect.stringContaining(missing) as string);
    });
    expect(field).toHaveAttribute("aria-invalid", "true");
    expect(screen.queryByRole("button", { name: "Retry" })).toBeNull();
    expect(screen.getByRole("button", { name: "Save and sync" })).toBeEnabled();
    expect(router.state.location.pathname).toBe("/onboarding");
  });

  it("tells of any other sync failure in a band whose retry syncs again and completes", async () => {
    let refuse = true;
    const { host, router } = startAt("/onboarding", skipped, {
      syncDesktopGithubData: (args) => {
        if (args.force !== true) return { status: "already-fresh" };
        return refuse ? Promise.reject(new Error(unreachable)) : { status: "synced" };
      },
    });
    const user = userEvent.setup();
    await submitToken(user);

    const band = await screen.findByRole("alert");
    expect(band).toHaveTextContent(unreachable);
    expect(screen.getByLabelText("Repositories")).toHaveAttribute("aria-invalid", "false");
    refuse = false;
    await user.click(screen.getByRole("button", { name: "Retry" }));
    await waitFor(() => {
      expect(router.state.location.pathname).toBe("/");
    });
    // The settings were stored once; only the sync was tried again.
    expect(host.invoke.mock.calls.filter(([name]) => name === "saveDesktopGithubSettings")).toHaveLength(1);
  });
});

describe("setup checklist", () => {
  it.each([
    ["nothing saved", { repositories: [] }, []],
    ["repositories saved", { repositories: ["acme/api"] }, ["Repositories to track"]],
    ["repositories and username saved", { repositories: ["acme/api"], viewerLogin: "octocat" }, ["Repositories to track", "Your GitHub username"]],
  ])("with %s ticks only what is satisfied", async (_case, saved, ticked) => {
    startAt("/onboarding", { version: 1 }, {}, saved);
    const user = userEvent.setup();
    await screen.findByText("Step 1 of 5");
    for (let step = 1; step < 5; step++) await user.click(screen.getByRole("button", { name: "Next" }));
    const checklist = await screen.findByText("Setup checklist");
    const rows = [...(checklist.parentElement?.querySelectorAll("div > span:first-child") ?? [])];
    const tickedLabels = rows
      .filter((label) => label.parentElement?.querySelector(".lucide-check") !== null)
      .map((label) => label.textContent);
    expect(rows.map((label) => label.textContent)).toEqual(["Read-only GitHub token", "Repositories to track", "Your GitHub username", "AI provider"]);
    expect(tickedLabels).toEqual(ticked);
  });
});
