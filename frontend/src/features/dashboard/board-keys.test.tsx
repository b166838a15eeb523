import { QueryClientProvider } from "@tanstack/react-query";
import { createMemoryHistory, createRootRoute, createRoute, createRouter, RouterProvider } from "@tanstack/react-router";
import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { createQueryClient } from "../../app/query-client";
import type { DesktopBoard } from "../../bridge/board";
import { noPreviewFeatures } from "../../state/preferences";
import { installFakeHost } from "../../test/fake-host";
import { TooltipProvider } from "../../ui/tooltip";
import { boardItem, digestItem, labels } from "../board/test-fixtures";
import { closeSnoozeDialog } from "../snooze";
import { boardKeyBindings } from "./board-keys";
import { DashboardScreen } from "./dashboard-screen";

const urlOf = (number: number) => `https://github.com/acme/widgets/pull/${String(number)}`;

// Shown newest first: b, a, c.
function board(): DesktopBoard {
  const entries = [
    { id: "a", iso: "2026-12-15T09:00:00Z", labels: labels("bug", "docs", "ui") },
    { id: "b", iso: "2026-12-15T11:00:00Z", labels: labels("bug") },
    { id: "c", iso: "2026-12-14T11:00:00Z", labels: [] },
  ];
  return {
    items: entries.map((entry, index) =>
      boardItem(entry.id, { title: `Title ${entry.id}`, number: index + 1, url: urlOf(index + 1), labels: entry.labels }),
    ),
    digest: {
      metrics: {
        openReviewCount: 3,
        repositoryCount: 1,
        yourMoveCount: 3,
        waitingOnAuthorCount: 0,
        stalledCount: 0,
        activeSinceLastVisitCount: 0,
        omittedCount: 0,
      },
      items: entries.map((entry) => digestItem(entry.id, { updatedAtIso: entry.iso })),
    },
    trayQueue: [],
  };
}

function renderDashboard({ detailPreview = false } = {}) {
  const host = installFakeHost({
    preferences: { boardFilterQuery: "is:open", previews: { ...noPreviewFeatures, pullRequestDetail: detailPreview } },
  });
  host.invoke.mockImplementation((name: string) =>
    Promise.resolve(name === "getDesktopBoard" ? board() : name === "syncDesktopNow" ? { status: "success" } : null),
  );
  const rootRoute = createRootRoute();
  const router = createRouter({
    routeTree: rootRoute.addChildren([
      createRoute({ getParentRoute: () => rootRoute, path: "/", component: DashboardScreen }),
      createRoute({ getParentRoute: () => rootRoute, path: "/settings", component: () => <p>Settings screen</p> }),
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
  const calls = (name: string) => host.invoke.mock.calls.filter(([called]) => called === name).map(([, args]) => args);
  return { host, router, calls, user: userEvent.setup() };
}

const card = (title: string) => screen.getByRole("article", { name: title });
const filterField = () => screen.getByRole("textbox", { name: "GitHub review search query" });

describe("the dashboard's keys", () => {
  // The snooze dialog's state outlives a rendered screen.
  afterEach(() => {
    closeSnoozeDialog();
  });

  it("move the focus from card to card in board order, staying at either end", async () => {
    const { user } = renderDashboard();
    await screen.findByText("Title b");
    const steps: [keys: string, focused: string][] = [
      ["j", "Title b"],
      ["j", "Title a"],
      ["j", "Title c"],
      ["j", "Title c"],
      ["k", "Title a"],
      ["{ArrowUp}", "Title b"],
      ["{ArrowUp}", "Title b"],
      ["{ArrowDown}", "Title a"],
    ];
    for (const [keys, focused] of steps) {
      await user.keyboard(keys);
      expect(card(focused), `after ${keys}`).toHaveFocus();
    }
    // From a control on a card, the next card.
    within(card("Title b")).getByRole("link", { name: /on GitHub/ }).focus();
    await user.keyboard("j");
    expect(card("Title a")).toHaveFocus();
  });

  // Each case: the second card ("Title a", #1) holds the focus, then the keys.
  const cases: {
    name: string;
    keys: string;
    detailPreview?: boolean;
    check: (setup: ReturnType<typeof renderDashboard>) => Promise<void> | void;
  }[] = [
    {
      name: "o without the detail preview opens GitHub",
      keys: "o",
      check: ({ calls }) => {
        expect(calls("open_url")).toEqual([{ url: urlOf(1) }]);
      },
    },
    {
      name: "Enter without the detail preview opens GitHub",
      keys: "{Enter}",
      check: ({ calls }) => {
        expect(calls("open_url")).toEqual([{ url: urlOf(1) }]);
      },
    },
    {
      name: "o with the detail preview opens the details",
      keys: "o",
      detailPreview: true,
      check: async ({ calls }) => {
        expect(await screen.findByRole("dialog", { name: "Pull request details" })).toBeInTheDocument();
        expect(calls("open_url")).toEqual([]);
      },
    },
    {
      name: "Shift+O opens GitHub even with the detail preview",
      keys: "{Shift>}O{/Shift}",
      detailPreview: true,
      check: ({ calls }) => {
        expect(calls("open_url")).toEqual([{ url: urlOf(1) }]);
        expect(screen.queryByRole("dialog")).toBeNull();
      },
    },
    {
      name: "s snoozes the focused pull request",
      keys: "s",
      check: async () => {
        const dialog = await screen.findByRole("dialog", { name: "Snooze" });
        expect(dialog).toHaveTextContent("Title a");
      },
    },
    {
      name: "/ goes to the board filter without typing the slash",
      keys: "/",
      check: () => {
        expect(filterField()).toHaveFocus();
        expect(filterField()).toHaveValue("is:open");
      },
    },
    {
      name: "r syncs",
      keys: "r",
      check: async ({ calls }) => {
        await waitFor(() => {
          expect(calls("syncDesktopNow")).toEqual([{}]);
        });
      },
    },
    {
      name: "Ctrl+, opens Settings",
      keys: "{Control>},{/Control}",
      check: async ({ router }) => {
        expect(await screen.findByText("Settings screen")).toBeInTheDocument();
        expect(router.state.location.pathname).toBe("/settings");
      },
    },
    {
      name: "? lists every key",
      keys: "?",
      check: async () => {
        const help = await screen.findByRole("dialog", { name: "Keyboard shortcuts" });
        const listed = within(help)
          .getAllByRole("term")
          .map((term) => term.textContent);
        const expected = boardKeyBindings.map((binding) => binding.keys.join(""));
        expect(listed).toEqual([...expected, "Esc"]);
      },
    },
  ];
  it.each(cases)("$name", async ({ keys, detailPreview, check }) => {
    const setup = renderDashboard({ detailPreview });
    await screen.findByText("Title b");
    await setup.user.keyboard("jj");
    expect(card("Title a")).toHaveFocus();
    await setup.user.keyboard(keys);
    await check(setup);
  });

  it("leave every key typed into the board filter to the field", async () => {
    const { user, calls, router } = renderDashboard({ detailPreview: true });
    await screen.findByText("Title b");
    await user.click(filterField());
    await user.clear(filterField());
    await user.keyboard("jkoO/rs?{ArrowDown}{Control>},{/Control}");
    expect(filterField()).toHaveValue("jkoO/rs?");
    expect(filterField()).toHaveFocus();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(calls("open_url")).toEqual([]);
    expect(calls("syncDesktopNow")).toEqual([]);
    expect(router.state.location.pathname).toBe("/");
  });

  it("Escape closes the details, the help and the snooze dialog and gives the focus back to the card", async () => {
    const { user } = renderDashboard({ detailPreview: true });
    await screen.findByText("Title b");
    await user.keyboard("jj{Enter}");
    expect(await screen.findByRole("dialog", { name: "Pull request details" })).toBeInTheDocument();
    await user.keyboard("{Escape}");
    await waitFor(() => {
      expect(screen.queryByRole("dialog")).toBeNull();
    });
    expect(card("Title a")).toHaveFocus();

    await user.keyboard("j?");
    expect(await screen.findByRole("dialog", { name: "Keyboard shortcuts" })).toBeInTheDocument();
    // Keys inside the overlay are not the board's.
    await user.keyboard("j");
    expect(screen.getByRole("dialog", { name: "Keyboard shortcuts" })).toBeInTheDocument();
    await user.keyboard("{Escape}");
    await waitFor(() => {
      expect(screen.queryByRole("dialog")).toBeNull();
    });
    expect(card("Title c")).toHaveFocus();

    await user.keyboard("ks");
    expect(await screen.findByRole("dialog", { name: "Snooze" })).toBeInTheDocument();
    await user.keyboard("{Escape}");
    await waitFor(() => {
      expect(screen.queryByRole("dialog")).toBeNull();
    });
    expect(card("Title a")).toHaveFocus();
  });

  it("walk the label menu from its search box down the labels and back up", async () => {
    const { user } = renderDashboard();
    await screen.findByText("Title b");
    await user.click(screen.getByRole("button", { name: "Filter by label" }));
    const search = screen.getByRole("searchbox", { name: "Search labels" });
    search.focus();
    const items = screen.getAllByRole("menuitemcheckbox");
    const [bug, docs] = items;
    await user.keyboard("{ArrowDown}");
    expect(bug).toHaveFocus();
    await user.keyboard("{ArrowDown}");
    expect(docs).toHaveFocus();
    await user.keyboard("{ArrowUp}{ArrowUp}");
    expect(search).toHaveFocus();
    // The arrows stay in the menu: the board's focus does not move.
    expect(document.activeElement?.closest("article")).toBeNull();
  });
});
