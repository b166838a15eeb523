import { QueryClientProvider } from "@tanstack/react-query";
import { createMemoryHistory, createRootRoute, createRoute, createRouter, RouterProvider } from "@tanstack/react-router";
import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it } from "vitest";
import { createQueryClient } from "../../app/query-client";
import type { DesktopBoard } from "../../bridge/board";
import { boardFilterQueryStore } from "../../state/local-stores";
import { installFakeHost } from "../../test/fake-host";
import { TooltipProvider } from "../../ui/tooltip";
import { boardItem, digestItem, labels } from "../board/test-fixtures";
import { DashboardScreen } from "./dashboard-screen";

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

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

function renderScreen(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const host = installFakeHost();
  host.invoke.mockImplementation((name: string, args: object) => {
    const answer = answers[name];
    return Promise.resolve(answer === undefined ? {} : answer(args as Record<string, unknown>));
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
  beforeEach(() => {
    boardFilterQueryStore.set("");
  });

  it("lists the cards newest first and filters them by status and label", async () => {
    const user = userEvent.setup();
    renderScreen({ getDesktopBoard: () => board(), getDesktopGithubSettingsStatus: () => ({ tokenConfigured: true }) });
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
    expect(screen.getByText("No pull requests match this dashboard filter.")).toBeInTheDocument();
  });

  it("stores an applied query trimmed only after its sync succeeded", async () => {
    const user = userEvent.setup();
    const sync = deferred<unknown>();
    const host = renderScreen({
      getDesktopBoard: () => board(),
      getDesktopGithubSettingsStatus: () => ({ tokenConfigured: true }),
      syncDesktopGithubData: () => sync.promise,
    });
    const field = await screen.findByRole("textbox", { name: "GitHub review search query" });
    await user.type(field, "  is:open  ");
    await user.click(screen.getByRole("button", { name: "Apply" }));
    expect(field).toHaveValue("is:open");
    expect(screen.getByRole("button", { name: "Applying" })).toBeDisabled();
    expect(boardFilterQueryStore.get()).toBe("");
    expect(host.invoke).toHaveBeenCalledWith("syncDesktopGithubData", { githubSearchQuery: "is:open", force: true });
    await act(async () => {
      sync.resolve({ status: "synced" });
      await sync.promise;
    });
    expect(boardFilterQueryStore.get()).toBe("is:open");
    expect(screen.getByRole("button", { name: "Apply" })).toBeEnabled();
  });

  it("keeps the stored query and shows the failure when the sync for a new query fails", async () => {
    const user = userEvent.setup();
    boardFilterQueryStore.set("is:open");
    renderScreen({
      getDesktopBoard: () => board(),
      getDesktopGithubSettingsStatus: () => ({ tokenConfigured: true }),
      syncDesktopGithubData: (args) => (args.githubSearchQuery === "is:issue" ? Promise.reject(new Error("Use is:pr.")) : { status: "synced" }),
    });
    const field = await screen.findByRole("textbox", { name: "GitHub review search query" });
    expect(field).toHaveValue("is:open");
    await user.clear(field);
    await user.type(field, "is:issue");
    await user.click(screen.getByRole("button", { name: "Apply" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Use is:pr.");
    expect(boardFilterQueryStore.get()).toBe("is:open");
    expect(screen.getByText("Title a")).toBeInTheDocument();
  });

  it("offers the reset to review requests when a stored filter matches nothing", async () => {
    const user = userEvent.setup();
    boardFilterQueryStore.set("repo:acme/none");
    const empty = board();
    empty.items = [];
    empty.digest.items = [];
    renderScreen({ getDesktopBoard: () => empty, getDesktopGithubSettingsStatus: () => ({ tokenConfigured: true }) });
    expect(await screen.findByText("No open pull requests match your board filter.")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Reset to review requests" }));
    expect(boardFilterQueryStore.get()).toBe("is:open user-review-requested:@me");
  });
});
