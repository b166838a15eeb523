import { QueryClientProvider } from "@tanstack/react-query";
import { createMemoryHistory, createRootRoute, createRoute, createRouter, RouterProvider } from "@tanstack/react-router";
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { createQueryClient } from "../../app/query-client";
import type { DesktopBoard } from "../../bridge/board";
import { noPreviewFeatures } from "../../state/preferences";
import { installFakeHost } from "../../test/fake-host";
import { TooltipProvider } from "../../ui/tooltip";
import { boardItem, digestItem, labels } from "../board/test-fixtures";
import { DashboardScreen } from "./dashboard-screen";
import { deferred } from "../../test/deferred";

function board(): DesktopBoard {
  const entries = [
    { id: "a", waitingOn: "you" as const, labels: labels(" bug ", "ui"), iso: "2026-12-15T09:00:00Z" },
    { id: "b", waitingOn: "author" as const, labels: labels("Bug"), iso: "2026-12-15T11:00:00Z" },
    { id: "c", waitingOn: "you" as const, labels: labels("docs"), iso: "2026-12-14T11:00:00Z" },
  ];
  return {
    items: entries.map((entry, index) =>
      boardItem(entry.id, { title: `Title ${entry.id}`, number: index + 1, waitingOn: entry.waitingOn, labels: entry.labels }),
    ),
    digest: {
      metrics: {
        openReviewCount: 3,
        repositoryCount: 1,
        yourMoveCount: 2,
        waitingOnAuthorCount: 1,
        stalledCount: 0,
        activeSinceLastVisitCount: 0,
        omittedCount: 0,
      },
      items: entries.map((entry) => digestItem(entry.id, { waitingOn: entry.waitingOn, updatedAtIso: entry.iso })),
    },
    trayQueue: [],
  };
}

/** The screen with `storedFilter` as the stored board filter and the host answering from `answers`. */
function renderScreen(answers: Record<string, (args: Record<string, unknown>) => unknown>, storedFilter = "") {
  const host = installFakeHost({ preferences: { boardFilterQuery: storedFilter } });
  host.invoke.mockImplementation((name: string, args: object) => {
    const answer = answers[name];
    return Promise.resolve(answer === undefined ? null : answer(args as Record<string, unknown>));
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

const cardTitles = () => screen.queryAllByRole("heading", { level: 3 }).map((heading) => heading.textContent);

describe("dashboard screen", () => {
  it("lists the cards newest first and filters them by status and label", async () => {
    const user = userEvent.setup();
    renderScreen({ getDesktopBoard: () => board(), getDesktopGithubSettingsStatus: () => ({ repositories: ["acme/widgets"], tokenConfigured: true, storage: "stronghold" }) });
    expect(await screen.findByText("Title b")).toBeInTheDocument();
    expect(cardTitles()).toEqual(["Title b", "Title a", "Title c"]);
    const tabs = within(screen.getByRole("group", { name: "Status filter" })).getAllByRole("button");
    expect(tabs.map((tab) => tab.textContent)).toEqual(["All · 3", "Your move · 2", "Waiting on author · 1", "Stalled · 0"]);

    await user.click(screen.getByRole("button", { name: "Filter by label" }));
    const options = screen.getAllByRole("menuitemcheckbox");
    expect(options.map((option) => option.textContent)).toEqual(["Bug2", "docs1", "ui1"]);
    await user.click(screen.getByRole("menuitemcheckbox", { name: /Bug/ }));
    expect(cardTitles()).toEqual(["Title b", "Title a"]);
    expect(screen.getByRole("button", { name: "Filter by label" })).toHaveTextContent("Bug1");

    await user.type(screen.getByRole("searchbox", { name: "Search labels" }), "zzz");
    expect(await screen.findByText("No labels match that search.")).toBeInTheDocument();
    await user.keyboard("{Escape}");

    // Only "a" carries the label among the cards waiting on the viewer; "docs" hides it.
    await user.click(screen.getByRole("button", { name: "Your move · 2" }));
    expect(cardTitles()).toEqual(["Title a"]);
    await user.click(screen.getByRole("button", { name: "Waiting on author · 1" }));
    expect(cardTitles()).toEqual(["Title b"]);
    await user.click(screen.getByRole("button", { name: "Stalled · 0" }));
    // The label was dropped with the options; nothing is stalled.
    expect(screen.getByRole("button", { name: "Filter by label" })).toHaveTextContent("Label");
    // The board holds three; only this tab is empty.
    expect(screen.getByText("No pull requests in this tab.")).toBeInTheDocument();

    // Two labels each on a card of the tab, never on the same one.
    await user.click(screen.getByRole("button", { name: "All · 3" }));
    await user.click(screen.getByRole("button", { name: "Filter by label" }));
    await user.click(screen.getByRole("menuitemcheckbox", { name: /docs/ }));
    await user.click(screen.getByRole("menuitemcheckbox", { name: /ui/ }));
    await user.keyboard("{Escape}");
    expect(cardTitles()).toEqual([]);
    expect(screen.getByText("No pull request in this tab carries all the chosen labels.")).toBeInTheDocument();
  });

  it("reads the board only for the stored filter, never for the default while it loads", async () => {
    const stored = deferred<unknown>();
    const host = renderScreen({
      getDesktopPreferences: () => stored.promise,
      getDesktopBoard: () => board(),
      getDesktopGithubSettingsStatus: () => ({ repositories: ["acme/widgets"], tokenConfigured: true, storage: "stronghold" }),
    });
    expect(await screen.findByRole("status", { name: "Loading the dashboard" })).toBeInTheDocument();
    await act(() => Promise.resolve());
    expect(host.invoke).not.toHaveBeenCalledWith("getDesktopBoard", expect.anything());

    stored.resolve({
      boardFilterQuery: "is:open label:bug",
      runInBackground: true,
      notifyWhenMyMove: true,
      previews: noPreviewFeatures,
      handedOver: true,
      theme: "system",
    });
    expect(await screen.findByText("Title b")).toBeInTheDocument();
    expect(host.invoke.mock.calls.filter(([name]) => name === "getDesktopBoard").map(([, args]) => args)).toEqual([
      { githubSearchQuery: "is:open label:bug" },
    ]);
    expect(screen.getByRole("textbox", { name: "GitHub review search query" })).toHaveValue("is:open label:bug");
  });

  it("stores an applied query trimmed only after its sync succeeded", async () => {
    const user = userEvent.setup();
    const sync = deferred<unknown>();
    const host = renderScreen({
      getDesktopBoard: () => board(),
      getDesktopGithubSettingsStatus: () => ({ repositories: ["acme/widgets"], tokenConfigured: true, storage: "stronghold" }),
      syncDesktopGithubData: () => sync.promise,
    });
    const field = await screen.findByRole("textbox", { name: "GitHub review search query" });
    await user.type(field, "  is:open  ");
    await user.click(screen.getByRole("button", { name: "Apply" }));
    expect(field).toHaveValue("is:open");
    expect(screen.getByRole("button", { name: "Applying" })).toBeDisabled();
    expect(host.preferences().boardFilterQuery).toBe("");
    expect(host.invoke).toHaveBeenCalledWith("syncDesktopGithubData", { githubSearchQuery: "is:open", force: true });
    expect(host.invoke).not.toHaveBeenCalledWith("saveDesktopPreferences", expect.anything());
    await act(async () => {
      sync.resolve({ status: "synced" });
      await sync.promise;
    });
    expect(await screen.findByRole("button", { name: "Apply" })).toBeEnabled();
    expect(host.invoke).toHaveBeenCalledWith("saveDesktopPreferences", { boardFilterQuery: "is:open" });
    expect(host.preferences().boardFilterQuery).toBe("is:open");
    // The board of the new filter is read.
    await waitFor(() => {
      expect(host.invoke).toHaveBeenCalledWith("getDesktopBoard", { githubSearchQuery: "is:open" });
    });
  });

  it("keeps the stored query and shows the failure when the sync for a new query fails", async () => {
    const user = userEvent.setup();
    const host = renderScreen(
      {
        getDesktopBoard: () => board(),
        getDesktopGithubSettingsStatus: () => ({ repositories: ["acme/widgets"], tokenConfigured: true, storage: "stronghold" }),
        syncDesktopGithubData: (args) =>
          args.githubSearchQuery === "is:issue" ? Promise.reject(new Error("Use is:pr.")) : { status: "synced" },
      },
      "is:open",
    );
    const field = await screen.findByRole("textbox", { name: "GitHub review search query" });
    expect(field).toHaveValue("is:open");
    await user.clear(field);
    await user.type(field, "is:issue");
    await user.click(screen.getByRole("button", { name: "Apply" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Use is:pr.");
    expect(host.invoke).not.toHaveBeenCalledWith("saveDesktopPreferences", expect.anything());
    expect(host.preferences().boardFilterQuery).toBe("is:open");
    expect(screen.getByText("Title a")).toBeInTheDocument();
  });

  it("offers the reset to review requests when a stored filter matches nothing", async () => {
    const user = userEvent.setup();
    const empty = board();
    empty.items = [];
    empty.digest.items = [];
    const host = renderScreen(
      { getDesktopBoard: () => empty, getDesktopGithubSettingsStatus: () => ({ repositories: ["acme/widgets"], tokenConfigured: true, storage: "stronghold" }) },
      "repo:acme/none",
    );
    expect(await screen.findByText("No open pull requests match your board filter.")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Reset to review requests" }));
    await waitFor(() => {
      expect(host.preferences().boardFilterQuery).toBe("is:open user-review-requested:@me");
    });
  });
});

describe("dashboard screen with AI", () => {
  const scrolled = vi.fn();
  beforeEach(() => {
    scrolled.mockClear();
    // jsdom lays nothing out, so it has no scrolling of its own.
    Element.prototype.scrollIntoView = scrolled;
  });

  const dashboard = {
    content: {
      startHere: {
        headline: "Start with **a**.",
        entries: [
          { pullRequestId: "gone", kind: "first_pass", why: "Left the board." },
          { pullRequestId: "b", kind: "nudge_author", why: "Bob went quiet." },
          { pullRequestId: "a", kind: "made_up", why: "Alice asked." },
        ],
        remainder: "One more with its author.",
      },
      whatMoved: { entries: [] },
      cards: [{ pullRequestId: "a", summary: "Adds widgets.", sinceYouLooked: "Alice pushed.", nextAction: "Approve it." }],
    },
    generatedAt: new Date(Date.now() - 3 * 3_600_000).toISOString(),
    model: "m/x",
    isStale: true,
  };

  it("ranks the agenda without gaps, badges each kind, fills the cards and jumps to a hidden card", async () => {
    const user = userEvent.setup();
    const host = renderScreen({
      getDesktopBoard: () => ({ ...board(), turnInferenceError: "Turn inference returned no valid verdict for 1 pull request." }),
      getDesktopGithubSettingsStatus: () => ({ repositories: ["acme/widgets"], tokenConfigured: true, storage: "stronghold" }),
      getDesktopAiSettings: () => ({ enabled: true, provider: "codex", model: "m/x", apiKeyConfigured: false }),
      getDesktopAiDashboard: () => dashboard,
    });
    const agenda = await screen.findByRole("region", { name: "Start here" });
    const rows = await within(agenda).findAllByRole("listitem");
    expect(rows.map((row) => row.textContent)).toEqual([
      expect.stringMatching(/^1\D*Title b#2worth a nudgeBob went quiet\.$/),
      expect.stringMatching(/^2\D*Title a#1judgment callAlice asked\.$/),
    ]);
    expect(within(agenda).getByText("One more with its author.")).toBeInTheDocument();
    expect(within(screen.getByRole("region", { name: "What moved" })).getByText("Nothing moved since your last visit.")).toBeInTheDocument();
    expect(screen.getByText("Generated 3h ago · m/x")).toBeInTheDocument();
    expect(screen.getByText("The board changed since this was generated")).toBeInTheDocument();
    expect(screen.getByText("Turn inference returned no valid verdict for 1 pull request.")).toBeInTheDocument();
    expect(
      screen.getByText("Apply a board filter to get background updates, or use Hard regenerate in Settings."),
    ).toBeInTheDocument();
    expect(screen.getByText("Adds widgets.")).toBeInTheDocument();
    expect(screen.getByText("Since you looked")).toBeInTheDocument();
    // No stored filter: no background pass will write the missing cards.
    expect(
      screen.getAllByText("No AI brief for this PR yet. Background updates summarize it once you apply a board filter."),
    ).toHaveLength(2);
    const dashboardCall = host.invoke.mock.calls.find(([name]) => name === "getDesktopAiDashboard");
    expect(dashboardCall?.[1]).toEqual({ digest: board().digest });

    // "a" waits on the viewer, so the author tab hides it; the chip widens the filter again.
    await user.click(screen.getByRole("button", { name: "Waiting on author · 1" }));
    expect(cardTitles()).toEqual(["Title b"]);
    await user.click(within(agenda).getByRole("button", { name: /Title a/ }));
    expect(cardTitles()).toEqual(["Title b", "Title a", "Title c"]);
    expect(screen.getByRole("button", { name: "All · 3" })).toBeInTheDocument();
    await waitFor(() => {
      expect(scrolled).toHaveBeenCalledWith({ behavior: "smooth", block: "center" });
    });
  });

  // Background updates run after a sync only for a stored filter; without one
  // the texts say what will fill the sections instead of the next sync.
  it.each([
    {
      filter: "is:open",
      header: "Background updates will fill AI sections after the next sync.",
      panel: "The AI hasn't written this yet. Background updates will fill it in after the next sync.",
      card: "No AI brief for this PR yet. Background updates will summarize it after the next sync.",
    },
    {
      filter: "",
      header: "AI sections stay empty until you apply a board filter; Hard regenerate in Settings fills them now.",
      panel: "The AI hasn't written this yet. Background updates fill it in once you apply a board filter.",
      card: "No AI brief for this PR yet. Background updates summarize it once you apply a board filter.",
    },
  ])("shows the not-written texts for the filter \"$filter\" when the dashboard read fails", async ({ filter, header, panel, card }) => {
    renderScreen(
      {
        getDesktopBoard: () => board(),
        getDesktopGithubSettingsStatus: () => ({ repositories: ["acme/widgets"], tokenConfigured: true, storage: "stronghold" }),
        getDesktopAiSettings: () => ({ enabled: true, provider: "codex", model: "m/x", apiKeyConfigured: false }),
        getDesktopAiDashboard: () => {
          throw new Error("broken");
        },
      },
      filter,
    );
    expect(await screen.findAllByText(panel)).toHaveLength(2);
    expect(screen.getAllByText(card)).toHaveLength(3);
    expect(screen.getByText(header)).toBeInTheDocument();
    expect(document.body.textContent).not.toContain(filter === "" ? "after the next sync" : "once you apply a board filter");
    // The header's own line already says what a filter would do.
    expect(screen.queryByText("Apply a board filter to get background updates, or use Hard regenerate in Settings.")).toBeNull();
  });
});
