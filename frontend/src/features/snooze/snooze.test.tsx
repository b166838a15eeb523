import { QueryClientProvider } from "@tanstack/react-query";
import { createMemoryHistory, createRootRoute, createRoute, createRouter, RouterProvider } from "@tanstack/react-router";
import { cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createQueryClient } from "../../app/query-client";
import type { BoardItem, DesktopBoard, Snooze } from "../../bridge/board";
import { installFakeHost } from "../../test/fake-host";
import { TooltipProvider } from "../../ui/tooltip";
import { boardItem, digestItem, emptyDigest } from "../board/test-fixtures";
import { DashboardScreen } from "../dashboard/dashboard-screen";
import { PullRequestScreen } from "../../routes/pull-request-screen";
import { noPreviewFeatures } from "../../state/preferences";

// Monday 4 January 2027, 10:00 on the user's clock.
const now = new Date(2027, 0, 4, 10, 0);

/**
 * A fake core that keeps its snoozes, so the board it answers after a snooze
 * or a wake is the one the real core would: the item moves between the cards
 * and the "Snoozed" group.
 */
function fakeCore(items: BoardItem[]) {
  const snoozes = new Map<string, Snooze>();
  const board = (): DesktopBoard => {
    const awake = items.filter((item) => !snoozes.has(item.id));
    return {
      items: awake,
      digest: emptyDigest(awake.map((item) => digestItem(item.id, { waitingOn: item.waitingOn }))),
      trayQueue: [],
      snoozed: items.flatMap((item) => {
        const snooze = snoozes.get(item.id);
        return snooze === undefined ? [] : [{ item, snooze }];
      }),
    };
  };
  const answers: Record<string, (args: Record<string, unknown>) => unknown> = {
    getDesktopBoard: board,
    getDesktopGithubSettingsStatus: () => ({ repositories: ["acme/widgets"], tokenConfigured: true, storage: "stronghold" }),
    snoozeDesktopPullRequest: (args) => {
      const snooze: Snooze = { snoozedAt: now.toISOString(), ...(typeof args.wakesAt === "string" ? { wakesAt: args.wakesAt } : {}) };
      snoozes.set(String(args.pullRequestId), snooze);
      return snooze;
    },
    wakeDesktopPullRequest: (args) => {
      snoozes.delete(String(args.pullRequestId));
      return null;
    },
  };
  return { answers, snoozes };
}

function renderDashboard(answers: Record<string, (args: Record<string, unknown>) => unknown>, path = "/") {
  const host = installFakeHost({ preferences: { previews: { ...noPreviewFeatures, pullRequestDetail: true } } });
  host.invoke.mockImplementation((name: string, args: object) => {
    const answer = answers[name];
    if (answer === undefined) return Promise.resolve(null);
    try {
      return Promise.resolve(answer(args as Record<string, unknown>));
    } catch (failure) {
      return Promise.reject(failure instanceof Error ? failure : new Error(String(failure)));
    }
  });
  const rootRoute = createRootRoute();
  const router = createRouter({
    routeTree: rootRoute.addChildren([
      createRoute({ getParentRoute: () => rootRoute, path: "/", component: DashboardScreen }),
      createRoute({ getParentRoute: () => rootRoute, path: "/pull-requests/$pullRequestId", component: PullRequestScreen }),
      createRoute({ getParentRoute: () => rootRoute, path: "/settings", component: () => null }),
    ]),
    history: createMemoryHistory({ initialEntries: [path] }),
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

const items = () => [
  boardItem("a", { title: "Cache lookups", number: 1, waitingOn: "you" }),
  boardItem("b", { title: "Fix the build", number: 2, waitingOn: "author", reason: "You requested changes and no new commit has arrived." }),
];

const cardTitles = () => screen.queryAllByRole("heading", { level: 3 }).map((heading) => heading.textContent);

async function snoozeFromCardMenu(user: ReturnType<typeof userEvent.setup>, name: string) {
  await user.click(screen.getByRole("button", { name: `More actions for ${name}` }));
  await user.click(await screen.findByRole("menuitem", { name: "Snooze…" }));
  return screen.findByRole("dialog", { name: "Snooze" });
}

describe("snooze", () => {
  beforeEach(() => {
    // Only the clock: timers stay real, so nothing here waits on them.
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(now);
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each([
    ["In 1 hour", new Date(2027, 0, 4, 11, 0).toISOString()],
    ["Tomorrow at 09:00", new Date(2027, 0, 5, 9, 0).toISOString()],
    ["Next Monday at 09:00", new Date(2027, 0, 11, 9, 0).toISOString()],
    ["Until something new happens", undefined],
  ])("%s from a card's menu puts the card under Snoozed, and Wake now brings it back", async (choice, wakesAt) => {
    const user = userEvent.setup();
    const core = fakeCore(items());
    const host = renderDashboard(core.answers);
    expect(await screen.findByText("Cache lookups")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: /^Snoozed/ })).not.toBeInTheDocument();

    const dialog = await snoozeFromCardMenu(user, "acme/widgets #1");
    expect(dialog).toHaveTextContent("Put “Cache lookups” aside.");
    await user.click(within(dialog).getByRole("button", { name: new RegExp(`^${choice}`) }));

    await waitFor(() => {
      expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    });
    expect(host.invoke).toHaveBeenCalledWith("snoozeDesktopPullRequest", { pullRequestId: "a", ...(wakesAt === undefined ? {} : { wakesAt }) });
    await waitFor(() => {
      expect(cardTitles()).toEqual(["Fix the build"]);
    });

    await user.click(screen.getByRole("button", { name: "Snoozed (1)" }));
    const row = within(screen.getByRole("list", { name: "Snoozed pull requests" })).getByRole("listitem", { name: "Cache lookups" });
    expect(row).toHaveTextContent(
      wakesAt === undefined ? "Wakes when something new happens" : /Wakes \w{3}, Jan \d+, \d\d:00 or when something new happens/,
    );
    expect(cardTitles()).toEqual([]);

    await user.click(within(row).getByRole("button", { name: "Wake acme/widgets #1 now" }));
    expect(host.invoke).toHaveBeenCalledWith("wakeDesktopPullRequest", { pullRequestId: "a" });
    expect(await screen.findByText("Nothing is snoozed.")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "All · 2" }));
    expect(cardTitles()).toEqual(["Cache lookups", "Fix the build"]);
    expect(screen.queryByRole("button", { name: /^Snoozed/ })).not.toBeInTheDocument();
  });

  it("snoozes until a chosen date and time, and shows the core's refusal in the dialog", async () => {
    const user = userEvent.setup();
    const core = fakeCore(items());
    const snooze = core.answers.snoozeDesktopPullRequest;
    let refuse = true;
    core.answers.snoozeDesktopPullRequest = (args) => {
      if (refuse) throw new Error("Choose a wake time later than now.");
      return snooze?.(args);
    };
    const host = renderDashboard(core.answers);
    expect(await screen.findByText("Fix the build")).toBeInTheDocument();

    const dialog = await snoozeFromCardMenu(user, "acme/widgets #2");
    const field = within(dialog).getByLabelText("A chosen date and time");
    expect(field).toHaveValue("2027-01-05T09:00");
    await user.clear(field);
    await user.type(field, "2027-01-07T14:30");
    await user.click(within(dialog).getByRole("button", { name: "Snooze until then" }));
    expect(await within(dialog).findByText("Choose a wake time later than now.")).toBeInTheDocument();

    refuse = false;
    await user.click(within(dialog).getByRole("button", { name: "Snooze until then" }));
    await waitFor(() => {
      expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    });
    expect(host.invoke).toHaveBeenCalledWith("snoozeDesktopPullRequest", {
      pullRequestId: "b",
      wakesAt: new Date(2027, 0, 7, 14, 30).toISOString(),
    });
  });

  it("keeps the Snoozed tab when every pull request on the board is snoozed, and Escape closes the dialog unsnoozed", async () => {
    const user = userEvent.setup();
    const core = fakeCore(items());
    core.snoozes.set("a", { snoozedAt: now.toISOString() });
    core.snoozes.set("b", { snoozedAt: now.toISOString(), wakesAt: new Date(2027, 0, 5, 9).toISOString() });
    const host = renderDashboard(core.answers);
    await user.click(await screen.findByRole("button", { name: "Snoozed (2)" }));
    expect(screen.getAllByRole("listitem").map((row) => row.getAttribute("aria-label"))).toEqual(["Cache lookups", "Fix the build"]);
    expect(screen.getByRole("listitem", { name: "Fix the build" })).toHaveTextContent("Wakes Tue, Jan 5, 09:00 or when something new happens");

    core.snoozes.delete("a");
    await user.click(screen.getByRole("button", { name: "Wake acme/widgets #2 now" }));
    await waitFor(() => {
      expect(screen.queryByRole("listitem", { name: "Fix the build" })).not.toBeInTheDocument();
    });
    await user.click(screen.getByRole("button", { name: "All · 2" }));
    const dialog = await snoozeFromCardMenu(user, "acme/widgets #1");
    await user.keyboard("{Escape}");
    expect(dialog).not.toBeInTheDocument();
    expect(screen.getByRole("button", { name: "More actions for acme/widgets #1" })).toHaveFocus();
    expect(host.invoke).not.toHaveBeenCalledWith("snoozeDesktopPullRequest", expect.anything());
  });

  it("leaves an open dialog with its screen: the next screen starts without it", async () => {
    const user = userEvent.setup();
    const core = fakeCore(items());
    renderDashboard(core.answers);
    await screen.findByRole("button", { name: "More actions for acme/widgets #1" });
    await snoozeFromCardMenu(user, "acme/widgets #1");
    // A notification's click, say, while the dialog is open: the screen goes, the dialog with it.
    cleanup();
    renderDashboard(core.answers);
    await screen.findByRole("button", { name: "More actions for acme/widgets #1" });
    expect(screen.queryByRole("dialog", { name: "Snooze" })).not.toBeInTheDocument();
  });

  it("is offered in the detail view, which says when a snoozed pull request wakes and wakes it by hand", async () => {
    const user = userEvent.setup();
    const core = fakeCore(items());
    core.answers.getDesktopPullRequest = (args) => {
      const id = String(args.pullRequestId);
      return { viewer: {}, actors: [], item: {}, boardItem: items().find((item) => item.id === id), snooze: core.snoozes.get(id) ?? null };
    };
    core.answers.getDesktopPullRequestNotes = () => ({ notes: "" });
    const host = renderDashboard(core.answers, "/pull-requests/a");
    expect(await screen.findByRole("heading", { name: "Cache lookups", level: 1 })).toBeInTheDocument();

    const snoozeButton = screen.getByRole("button", { name: "Snooze" });
    await user.click(snoozeButton);
    const dialog = await screen.findByRole("dialog", { name: "Snooze" });
    await user.click(within(dialog).getByRole("button", { name: /^Tomorrow at 09:00/ }));
    expect(host.invoke).toHaveBeenCalledWith("snoozeDesktopPullRequest", { pullRequestId: "a", wakesAt: new Date(2027, 0, 5, 9).toISOString() });
    expect(await screen.findByText("Snoozed · Wakes Tue, Jan 5, 09:00 or when something new happens")).toBeInTheDocument();

    await user.click(screen.getByRole("button", { name: "Wake now" }));
    expect(host.invoke).toHaveBeenCalledWith("wakeDesktopPullRequest", { pullRequestId: "a" });
    expect(await screen.findByRole("button", { name: "Snooze" })).toBeInTheDocument();
    expect(screen.queryByText(/^Snoozed ·/)).not.toBeInTheDocument();
  });

  it("snoozes from the drawer, whose view then says when the pull request wakes", async () => {
    const user = userEvent.setup();
    const core = fakeCore(items());
    core.answers.getDesktopPullRequest = (args) => {
      const id = String(args.pullRequestId);
      return { viewer: {}, actors: [], item: {}, boardItem: items().find((item) => item.id === id), snooze: core.snoozes.get(id) ?? null };
    };
    core.answers.getDesktopPullRequestNotes = () => ({ notes: "" });
    renderDashboard(core.answers);
    await user.click(await screen.findByRole("button", { name: "Expand acme/widgets #2 details" }));
    const drawer = await screen.findByRole("dialog", { name: "Pull request details" });
    await user.click(await within(drawer).findByRole("button", { name: "Snooze" }));
    const dialog = await screen.findByRole("dialog", { name: "Snooze" });
    await user.click(within(dialog).getByRole("button", { name: "Until something new happens" }));
    expect(await within(drawer).findByText("Snoozed · Wakes when something new happens")).toBeInTheDocument();
    expect(screen.queryByRole("dialog", { name: "Snooze" })).not.toBeInTheDocument();
    // The drawer stays on the pull request although the board no longer lists it.
    expect(within(drawer).getByRole("heading", { name: "Fix the build", level: 1 })).toBeInTheDocument();
    // Behind the modal drawer the board is hidden from assistive technology, not gone.
    await waitFor(() => {
      expect(screen.queryByRole("article", { name: "Fix the build", hidden: true })).not.toBeInTheDocument();
    });
    expect(screen.getByRole("article", { name: "Cache lookups", hidden: true })).toBeInTheDocument();
  });
});
