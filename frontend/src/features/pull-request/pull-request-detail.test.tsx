import { QueryClientProvider } from "@tanstack/react-query";
import { createMemoryHistory, createRootRoute, createRoute, createRouter, RouterProvider } from "@tanstack/react-router";
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { createQueryClient } from "../../app/query-client";
import type { BoardItem, DesktopBoard } from "../../bridge/board";
import type { PrBriefResult } from "../../bridge/pull-request";
import { PullRequestScreen } from "../../routes/pull-request-screen";
import { changeDesktopPreferences, type PreviewFeatures } from "../../bridge/preferences";
import { noPreviewFeatures } from "../../state/preferences";
import { installFakeHost } from "../../test/fake-host";
import { TooltipProvider } from "../../ui/tooltip";
import { boardItem, digestItem } from "../board/test-fixtures";
import { DashboardScreen } from "../dashboard/dashboard-screen";
import { aiOffText } from "./turn-panel";

type Answers = Record<string, (args: Record<string, unknown>) => unknown>;

const threads = Array.from({ length: 11 }, (_, index) => ({
  id: `t${String(index)}`,
  status: index === 0 ? ("resolved" as const) : ("unresolved" as const),
  excerpt: `src/file${String(index)}.ts:3`,
  awaitingYourReply: index === 1,
  isOutdated: index === 2,
  ...(index === 1 ? { lastActorLogin: "alice", lastActorName: "Alice" } : {}),
}));

function item(overrides: Partial<BoardItem> = {}): BoardItem {
  return boardItem("pr-1", {
    title: "Add retries",
    number: 7,
    reviewRounds: 4,
    turnRationale: "Alice pushed the fix you asked for.",
    turnConfidence: "low",
    reviewThreads: threads,
    lastSeenAtIso: "2026-12-14T10:00:00Z",
    lastSeenAt: "1d ago",
    ...overrides,
  });
}

function board(current: BoardItem): DesktopBoard {
  return {
    items: [current],
    digest: {
      metrics: {
        openReviewCount: 1,
        repositoryCount: 1,
        yourMoveCount: 1,
        waitingOnAuthorCount: 0,
        stalledCount: 0,
        activeSinceLastVisitCount: 0,
        omittedCount: 0,
      },
      items: [digestItem(current.id, { waitingOn: current.waitingOn })],
    },
    trayQueue: [],
  };
}

const brief: PrBriefResult = {
  content: {
    yourMove: "Check the **retry loop** first.",
    whatThisDoes: { overview: "Adds retries to the fetcher." },
    conversation: { overview: "One question is open.", threads: [{ file: "src/file1.ts:3", note: "Alice answered; confirm." }] },
    sinceYouLooked: [{ kind: "commit", text: "Alice pushed a fix.", detail: "2 commits" }],
  },
  generatedAt: "2026-12-15T09:00:00Z",
  model: "m/x",
  isStale: false,
};

const detailOn = { ...noPreviewFeatures, pullRequestDetail: true };
let queryClient = createQueryClient();

/** Switches the previews as Settings would, through the store. */
const switchPreviews = (previews: PreviewFeatures) => act(() => changeDesktopPreferences(queryClient, { previews }));

function renderApp(answers: Answers, path = "/", previews: PreviewFeatures = detailOn) {
  const host = installFakeHost({ preferences: { previews } });
  host.invoke.mockImplementation((name: string, args: object) => {
    const answer = answers[name];
    try {
      return Promise.resolve(answer === undefined ? null : answer(args as Record<string, unknown>));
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
  queryClient = createQueryClient();
  render(
    <QueryClientProvider client={queryClient}>
      <TooltipProvider>
        <RouterProvider router={router} />
      </TooltipProvider>
    </QueryClientProvider>,
  );
  return host;
}

function baseAnswers(current: BoardItem, extra: Answers = {}): Answers {
  return {
    getDesktopBoard: () => board(current),
    getDesktopGithubSettingsStatus: () => ({ repositories: ["acme/widgets"], tokenConfigured: true, storage: "stronghold" }),
    getDesktopPullRequest: () => ({ viewer: {}, actors: [], item: {}, boardItem: current }),
    getDesktopPullRequestNotes: () => ({ notes: "" }),
    getDesktopAiSettings: () => ({ enabled: true, provider: "openrouter", model: "m/x", apiKeyConfigured: true }),
    getDesktopAiPrBrief: () => null,
    getDesktopAiDashboard: () => null,
    ...extra,
  };
}

describe("pull-request detail", () => {
  it("opens in the drawer, generates a brief and returns focus to the expand button", async () => {
    const user = userEvent.setup();
    const host = renderApp(baseAnswers(item(), { generateDesktopAiPrBrief: () => brief }));
    const expand = await screen.findByRole("button", { name: "Expand acme/widgets #7 details" });
    await user.click(expand);
    const drawer = await screen.findByRole("dialog", { name: "Pull request details" });
    expect(await within(drawer).findByRole("heading", { name: "Add retries", level: 1 })).toBeInTheDocument();
    expect(within(drawer).getByRole("heading", { name: "Your move" })).toBeInTheDocument();
    expect(within(drawer).getByText("Waiting on you · 2h")).toBeInTheDocument();
    expect(within(drawer).getByText("(tentative)")).toBeInTheDocument();
    expect(within(drawer).getByRole("tablist", { name: "Pull request detail sections" })).toHaveTextContent("Overview");
    expect(within(drawer).getAllByRole("tab")).toHaveLength(1);
    expect(within(drawer).getByText("4 · unusually high")).toBeInTheDocument();

    await user.click(await within(drawer).findByRole("button", { name: "Generate brief" }));
    expect(host.invoke).toHaveBeenCalledWith("generateDesktopAiPrBrief", { pullRequestId: "pr-1" });
    expect(await within(drawer).findByText("retry loop")).toBeInTheDocument();
    expect(within(drawer).getByRole("button", { name: "Regenerate" })).toBeInTheDocument();
    expect(within(drawer).getByText("Alice answered; confirm.")).toBeInTheDocument();
    expect(within(drawer).getByText("+ 3 more threads")).toBeInTheDocument();
    expect(within(drawer).getByRole("region", { name: "Since you last looked · 1d ago" })).toHaveTextContent("Alice pushed a fix.");
    expect(within(drawer).getByText("needs your reply")).toBeInTheDocument();
    expect(within(drawer).getByText("Alice (alice) replied last")).toBeInTheDocument();

    await user.click(within(drawer).getByRole("button", { name: "Close pull request details" }));
    await waitFor(() => {
      expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    });
    expect(screen.getByRole("button", { name: "Expand acme/widgets #7 details" })).toHaveFocus();
  });

  it("shows a failed generation with Retry and a stale brief with its badge", async () => {
    const user = userEvent.setup();
    let calls = 0;
    renderApp(
      baseAnswers(item(), {
        getDesktopAiPrBrief: () => ({ ...brief, isStale: true }),
        generateDesktopAiPrBrief: () => {
          calls += 1;
          throw new Error("OpenRouter is unreachable.");
        },
      }),
      "/pull-requests/pr-1",
    );
    expect(await screen.findByText("This PR changed since the brief")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Regenerate" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("OpenRouter is unreachable.");
    await user.click(within(screen.getByRole("alert")).getByRole("button", { name: "Retry" }));
    await waitFor(() => {
      expect(calls).toBe(2);
    });
    // The previous brief stays.
    expect(screen.getByText("retry loop")).toBeInTheDocument();
  });

  it("says a pending brief waits for another AI request while the core reports so, and nothing once it came", async () => {
    const user = userEvent.setup();
    let finish: (value: PrBriefResult) => void = () => undefined;
    const host = renderApp(
      baseAnswers(item(), {
        generateDesktopAiPrBrief: () =>
          new Promise<PrBriefResult>((resolve) => {
            finish = resolve;
          }),
        getDesktopAiCallStatus: () => ({
          modelCalls: { running: 3, waiting: 2 },
          reviews: { running: 2, waiting: 1 },
          statusText: "Waiting for another AI request…",
        }),
      }),
      "/pull-requests/pr-1",
    );
    await user.click(await screen.findByRole("button", { name: "Generate brief" }));
    expect(await screen.findByRole("status")).toHaveTextContent(/^Waiting for another AI request…$/);
    expect(host.invoke).toHaveBeenCalledWith("getDesktopAiCallStatus", {});
    act(() => {
      finish(brief);
    });
    expect(await screen.findByText("retry loop")).toBeInTheDocument();
    expect(screen.queryByText("Waiting for another AI request…")).toBeNull();
  });

  it("keeps the notes draft when a save fails, then saves and clears the notes", async () => {
    const user = userEvent.setup();
    let saved = "";
    let refuse = true;
    const host = renderApp(
      baseAnswers(item(), {
        getDesktopPullRequestNotes: () => ({ notes: saved }),
        saveDesktopPullRequestNotes: (args) => {
          if (refuse) throw new Error("Pull request not found.");
          saved = String(args.notes).replace(/\r\n?/g, "\n");
          return { notes: saved };
        },
      }),
      "/pull-requests/pr-1",
    );
    await user.click(await screen.findByRole("button", { name: "Add notes" }));
    const field = screen.getByPlaceholderText("Add private notes for this PR.");
    expect(screen.getByRole("button", { name: "Save" })).toBeDisabled();
    await user.type(field, "   ");
    expect(screen.getByRole("button", { name: "Save" })).toBeDisabled();
    await user.clear(field);
    await user.type(field, "first{Enter}second");
    await user.click(screen.getByRole("button", { name: "Save" }));
    expect(await screen.findByText("Pull request not found.")).toBeInTheDocument();
    expect(field).toHaveValue("first\nsecond");

    refuse = false;
    await user.click(screen.getByRole("button", { name: "Retry" }));
    await waitFor(() => {
      expect(screen.queryByPlaceholderText("Add private notes for this PR.")).not.toBeInTheDocument();
    });
    expect(host.invoke).toHaveBeenCalledWith("saveDesktopPullRequestNotes", { pullRequestId: "pr-1", notes: "first\nsecond" });
    expect(screen.getByRole("button", { name: "Edit notes" })).toBeInTheDocument();
    expect(screen.getByText(/first/)).toBeInTheDocument();

    // Only spaces clear the notes, and "Add" comes back.
    await user.click(screen.getByRole("button", { name: "Edit notes" }));
    const again = screen.getByPlaceholderText("Add private notes for this PR.");
    await user.clear(again);
    await user.type(again, "   ");
    await user.click(screen.getByRole("button", { name: "Save" }));
    expect(await screen.findByRole("button", { name: "Add notes" })).toBeInTheDocument();
    expect(host.invoke).toHaveBeenLastCalledWith("saveDesktopPullRequestNotes", { pullRequestId: "pr-1", notes: "" });
  });

  it("gates the route behind the preview and shows the core's item there", async () => {
    renderApp(baseAnswers(item()), "/pull-requests/pr-1", noPreviewFeatures);
    expect(await screen.findByText("Pull request not available")).toBeInTheDocument();
    await switchPreviews(detailOn);
    expect(await screen.findByRole("heading", { name: "Add retries", level: 1 })).toBeInTheDocument();
    expect(screen.getByRole("link", { name: "Home" })).toBeInTheDocument();
  });

  it.each([
    {
      settings: "off",
      answer: () => ({ enabled: false, provider: "openrouter", model: "m/x", apiKeyConfigured: false }),
      offersSettings: true,
    },
    {
      // A failed read says nothing about AI, so the panel must not claim it is off.
      settings: "unreadable",
      answer: () => {
        throw new Error("The vault is locked.");
      },
      offersSettings: false,
    },
  ])("offers no brief with AI settings $settings, and Open settings only when AI is off", async ({ answer, offersSettings }) => {
    renderApp(baseAnswers(item(), { getDesktopAiSettings: answer }), "/pull-requests/pr-1");
    const panel = await screen.findByRole("region", { name: "Your move" });
    await waitFor(() => {
      expect(panel.querySelector(".animate-pulse")).toBeNull();
    });
    expect(within(panel).queryByRole("button", { name: "Generate brief" })).not.toBeInTheDocument();
    expect(within(panel).queryAllByRole("link", { name: "Open settings" })).toHaveLength(offersSettings ? 1 : 0);
    expect(within(panel).queryAllByText(aiOffText)).toHaveLength(offersSettings ? 1 : 0);
    // With AI off the panel names the derived turn and says why, as the card's chip does.
    const reason = item().reason;
    expect(within(panel).queryAllByText(reason)).toHaveLength(offersSettings ? 1 : 0);
    expect(within(panel).queryAllByLabelText(`Your move: ${reason}`)).toHaveLength(offersSettings ? 1 : 0);
    expect(within(panel).queryByRole("alert")).toBeNull();
  });

  it("shows the error panel with Retry when the view cannot load", async () => {
    renderApp(
      baseAnswers(item(), {
        getDesktopPullRequest: () => {
          throw new Error("Pull request not found.");
        },
      }),
      "/pull-requests/pr-1",
    );
    expect(await screen.findByText("Could not load pull request")).toBeInTheDocument();
    expect(screen.getByText("Pull request not found.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Retry" })).toBeInTheDocument();
  });

  it("moves between tabs with the keyboard and closes the drawer when the preview goes off", async () => {
    const user = userEvent.setup();
    renderApp(baseAnswers(item()));
    await user.click(await screen.findByRole("button", { name: "Add retries" }));
    const tab = await screen.findByRole("tab", { name: "Overview" });
    tab.focus();
    await user.keyboard("{ArrowRight}");
    expect(tab).toHaveFocus();
    expect(tab).toHaveAttribute("aria-selected", "true");
    await switchPreviews(noPreviewFeatures);
    await waitFor(() => {
      expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    });
    expect(screen.queryByRole("button", { name: "Expand acme/widgets #7 details" })).not.toBeInTheDocument();
  });
});
