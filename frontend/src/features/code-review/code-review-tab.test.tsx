import { QueryClientProvider } from "@tanstack/react-query";
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { createQueryClient } from "../../app/query-client";
import type { PullRequestDiff, ReviewRun } from "../../bridge/code-review";
import { installFakeHost } from "../../test/fake-host";
import { CodeReviewCard } from "../settings/code-review-card";
import { followCoreEvents } from "../../app/host-events";
import { CodeReviewTab } from "./code-review-tab";
import { createCodeReviewRunner } from "./code-review-runner";
import { CodeReviewRunnerProvider, useCodeReviewRunner } from "./runner-context";

vi.mock("@pierre/diffs/react", () => import("../../test/fake-diff-renderer"));
vi.mock("@pierre/diffs/worker/worker.js?worker", () => ({ default: vi.fn() }));

const diff: PullRequestDiff = {
  headSha: "a".repeat(40),
  files: [{ path: "app.txt", status: "modified", additions: 1, deletions: 1, patch: "@@ -1,3 +1,3 @@\n one\n-two\n+2\n three" }],
  reviewThreads: [
    {
      id: "t-beside",
      isResolved: false,
      isOutdated: false,
      filePath: "app.txt",
      line: 2,
      side: "new",
      comments: [{ id: "c1", authorLogin: "bob", body: "Why a digit?", createdAt: "2026-01-01T00:00:00Z" }],
    },
    {
      id: "t-far",
      isResolved: true,
      isOutdated: false,
      filePath: "app.txt",
      line: 40,
      side: "new",
      comments: [{ id: "c2", authorLogin: "eve", body: "Far away", createdAt: "2026-01-01T00:00:00Z" }],
    },
  ],
};

function reviewRun(stale: ReviewRun["staleReason"] = null): ReviewRun {
  return {
    reviewer: "codex",
    model: "gpt-5.5",
    effort: "high",
    headSha: "b".repeat(40),
    promptVersion: 8,
    generatedAt: "2026-01-01T00:00:00Z",
    content: {
      overallCorrectness: "incorrect",
      overallExplanation: "One **bad** line.",
      overallConfidence: 0.82,
      findings: [
        {
          title: "Digit instead of word",
          body: "Use two.",
          priority: "high",
          confidence: 0.9,
          category: "bug",
          location: { filePath: "app.txt", lineStart: 2, lineEnd: 2, side: "new" },
        },
      ],
    },
    staleReason: stale,
    isStale: stale !== null,
  };
}

/** The tab of "pr-1", the host answering each call with the next of `answers` (the last one repeats). */
function renderTab(answers: Record<string, (() => Promise<unknown>)[]>) {
  const host = installFakeHost();
  host.invoke.mockImplementation((name: string) => {
    const queue = answers[name] ?? [];
    const next = queue.length > 1 ? queue.shift() : queue[0];
    return next === undefined ? Promise.resolve(null) : next();
  });
  const runner = createCodeReviewRunner();
  const queryClient = createQueryClient();
  // The root frame follows the core's events for every screen.
  followCoreEvents(queryClient);
  render(
    <QueryClientProvider client={queryClient}>
      <CodeReviewRunnerProvider runner={runner}>
        <CodeReviewTab pullRequestId="pr-1" githubSearchQuery="" />
      </CodeReviewRunnerProvider>
    </QueryClientProvider>,
  );
  return host;
}

const scrollIntoView = vi.fn();
beforeEach(() => {
  scrollIntoView.mockClear();
  // jsdom lays nothing out; record how the navigator asks to scroll.
  Element.prototype.scrollIntoView = scrollIntoView;
});

describe("code review tab", () => {
  it("shows the empty state, threads beside their lines and outside the hunk", async () => {
    renderTab({ listDesktopAiReviews: [() => Promise.resolve([])], getDesktopPullRequestDiff: [() => Promise.resolve(diff)] });
    expect(await screen.findByText("No code review has been run for this pull request yet.")).toBeInTheDocument();
    const patch = await screen.findByTestId("patch");
    expect([patch.dataset.file, patch.dataset.hunks]).toEqual(["app.txt", "-1,3 +1,3"]);
    expect(within(patch).getByText("Why a digit?")).toBeInTheDocument();
    const outside = screen.getByRole("region", { name: "Conversations outside this visible hunk" });
    expect(within(outside).getByText("Far away")).toBeInTheDocument();
  });

  it("runs a review once for two presses and shows its findings beside their lines", async () => {
    const user = userEvent.setup();
    let finish: (run: ReviewRun) => void = () => undefined;
    const host = renderTab({
      listDesktopAiReviews: [() => Promise.resolve([]), () => Promise.resolve([reviewRun()])],
      getDesktopPullRequestDiff: [() => Promise.resolve(diff)],
      generateDesktopAiReview: [
        () =>
          new Promise<ReviewRun>((resolve) => {
            finish = resolve;
          }),
      ],
    });
    await user.click(await screen.findByRole("button", { name: "Run review" }));
    const busy = await screen.findByRole("button", { name: "Running review" });
    expect(busy).toBeDisabled();
    expect(screen.getByText("The AI review is running. GitHub review conversations remain visible below while it runs.")).toBeInTheDocument();
    finish(reviewRun());
    expect(await screen.findByText("Full review")).toBeInTheDocument();
    expect(host.invoke.mock.calls.filter(([name]) => name === "generateDesktopAiReview")).toHaveLength(1);
    expect(screen.getByText("82% confidence")).toBeInTheDocument();
    expect(screen.getByText("gpt-5.5 · high · bbbbbbbbbbbb")).toBeInTheDocument();
    const patch = screen.getByTestId("patch");
    expect(within(patch).getByText("Local AI · not on GitHub")).toBeInTheDocument();
    expect(within(patch).getByText("Digit instead of word")).toBeInTheDocument();
  });

  it("keeps the saved review readable during a re-run, marked as the previous one, until the new run replaces it", async () => {
    const user = userEvent.setup();
    let finish: (run: ReviewRun) => void = () => undefined;
    const replacement = reviewRun();
    replacement.content = { ...replacement.content, overallExplanation: "All **good** now.", findings: [] };
    renderTab({
      listDesktopAiReviews: [() => Promise.resolve([reviewRun()]), () => Promise.resolve([replacement])],
      getDesktopPullRequestDiff: [() => Promise.resolve(diff)],
      generateDesktopAiReview: [
        () =>
          new Promise<ReviewRun>((resolve) => {
            finish = resolve;
          }),
      ],
    });
    expect(await screen.findByText("Full review")).toBeInTheDocument();
    expect(screen.queryByText("From the previous run")).toBeNull();
    await user.click(screen.getByRole("button", { name: "Run review" }));
    await screen.findByRole("button", { name: "Running review" });

    const summary = screen.getByRole("region", { name: "Review summary" });
    expect(within(summary).getByText("From the previous run")).toBeInTheDocument();
    expect(within(summary).getByText("bad")).toBeInTheDocument();
    const findings = screen.getByRole("region", { name: "Full review" });
    expect(within(findings).getByText("From the previous run")).toBeInTheDocument();
    expect(within(findings).getByText("Digit instead of word")).toBeInTheDocument();
    expect(within(screen.getByTestId("patch")).getByText("Digit instead of word")).toBeInTheDocument();

    finish(replacement);
    expect(await screen.findByText("good")).toBeInTheDocument();
    expect(screen.queryByText("From the previous run")).toBeNull();
    expect(screen.queryByText("Digit instead of word")).toBeNull();
  });

  it("asks the core how the run stands only while it is pending, and says when it waits for another review", async () => {
    const user = userEvent.setup();
    let finish: (run: ReviewRun) => void = () => undefined;
    const host = renderTab({
      listDesktopAiReviews: [() => Promise.resolve([]), () => Promise.resolve([reviewRun()])],
      getDesktopPullRequestDiff: [() => Promise.resolve(diff)],
      getDesktopAiReviewStatus: [() => Promise.resolve({ state: "waiting", statusText: "Waiting for another review to finish" })],
      generateDesktopAiReview: [
        () =>
          new Promise<ReviewRun>((resolve) => {
            finish = resolve;
          }),
      ],
    });
    const statusCalls = () => host.invoke.mock.calls.filter(([name]) => name === "getDesktopAiReviewStatus");
    await screen.findByText("No code review has been run for this pull request yet.");
    expect(statusCalls()).toEqual([]);
    await user.click(screen.getByRole("button", { name: "Run review" }));
    expect(await screen.findByText("Waiting for another review to finish")).toBeInTheDocument();
    expect(screen.queryByText("Codex is reviewing a checked-out worktree. This can take a few minutes.")).toBeNull();
    expect(statusCalls()[0]).toEqual(["getDesktopAiReviewStatus", { pullRequestId: "pr-1" }]);
    finish(reviewRun());
    expect(await screen.findByText("Full review")).toBeInTheDocument();
    expect(screen.queryByText("Waiting for another review to finish")).toBeNull();
  });

  it("marks a stale run and steps through remarks with the navigator", async () => {
    const user = userEvent.setup();
    renderTab({
      listDesktopAiReviews: [() => Promise.resolve([reviewRun("code_changed")])],
      getDesktopPullRequestDiff: [() => Promise.resolve(diff)],
    });
    expect(await screen.findByText("Code changed since this review")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Re-run review" })).toBeInTheDocument();
    expect(screen.getByText("stale — re-run review")).toBeInTheDocument();
    const navigation = await screen.findByRole("navigation", { name: "Review conversation navigation" });
    const previous = within(navigation).getByRole("button", { name: "Previous review conversation" });
    const next = within(navigation).getByRole("button", { name: "Next review conversation" });
    expect(within(navigation).getByText("1 of 3")).toBeInTheDocument();
    expect(previous).toBeDisabled();
    await user.click(next);
    expect(within(navigation).getByText("2 of 3")).toBeInTheDocument();
    expect(document.activeElement?.id).toBe("github-review-thread-t-far");
    expect(scrollIntoView).toHaveBeenLastCalledWith({ block: "center", behavior: "instant" });
    await user.click(next);
    expect(next).toBeDisabled();
    expect(document.activeElement?.id).toBe("ai-review-comment-0-app-txt-2");
    const jump = within(navigation).getByRole("combobox", { name: "Jump to review conversation" });
    expect(within(jump).getAllByRole("option").map((option) => option.textContent)).toEqual([
      "GitHub · bob · app.txt:2",
      "GitHub · eve · app.txt:40",
      "Codex · app.txt:2 · Digit instead of word",
    ]);
  });

  it("reads the review and the diff again when the core's sync wrote new data, and the reviews when a review ended", async () => {
    const host = renderTab({
      listDesktopAiReviews: [
        () => Promise.resolve([reviewRun()]),
        () => Promise.resolve([reviewRun("code_changed")]),
        () => Promise.resolve([reviewRun()]),
      ],
      getDesktopPullRequestDiff: [() => Promise.resolve(diff)],
    });
    expect(await screen.findByText("Full review")).toBeInTheDocument();
    const calls = (name: string) => host.invoke.mock.calls.filter(([called]) => called === name).length;
    await waitFor(() => {
      expect(calls("getDesktopPullRequestDiff")).toBe(1);
    });
    // Progress alone changes no data: nothing is read again.
    act(() => {
      host.dispatch("sync-status-changed");
    });
    await act(() => Promise.resolve());
    expect(calls("listDesktopAiReviews")).toBe(1);

    act(() => {
      host.dispatch("board-changed");
    });
    expect(await screen.findByText("Code changed since this review")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Re-run review" })).toBeInTheDocument();
    expect(calls("getDesktopPullRequestDiff")).toBe(2);

    act(() => {
      host.dispatch("review-finished");
    });
    await waitFor(() => {
      expect(screen.queryByText("Code changed since this review")).not.toBeInTheDocument();
    });
    expect(calls("listDesktopAiReviews")).toBe(3);
    expect(calls("getDesktopPullRequestDiff")).toBe(2);
  });

  it("shows the core's automatic review of this pull request as a run under way", async () => {
    const host = renderTab({
      listDesktopAiReviews: [() => Promise.resolve([reviewRun()])],
      getDesktopPullRequestDiff: [() => Promise.resolve(diff)],
      getDesktopSyncStatus: [
        () => Promise.resolve({ syncing: false, reviewProgress: { pullRequestId: "pr-2" } }),
        () => Promise.resolve({ syncing: false, reviewProgress: { pullRequestId: "pr-1" } }),
        () => Promise.resolve({ syncing: false }),
      ],
    });
    expect(await screen.findByText("Full review")).toBeInTheDocument();
    // Another pull request's review leaves this tab as it is.
    await waitFor(() => {
      expect(host.invoke).toHaveBeenCalledWith("getDesktopSyncStatus", {});
    });
    await act(() => Promise.resolve());
    expect(screen.getByRole("button", { name: "Run review" })).toBeEnabled();

    act(() => {
      host.dispatch("sync-status-changed");
    });
    expect(await screen.findByRole("button", { name: "Running review" })).toBeDisabled();
    expect(screen.getByText("Codex is reviewing a checked-out worktree. This can take a few minutes.")).toBeInTheDocument();
    expect(within(screen.getByRole("region", { name: "Review summary" })).getByText("From the previous run")).toBeInTheDocument();

    act(() => {
      host.dispatch("sync-status-changed");
    });
    expect(await screen.findByRole("button", { name: "Run review" })).toBeEnabled();
    expect(host.invoke).not.toHaveBeenCalledWith("generateDesktopAiReview", expect.anything());
  });

  it("shows a failure from the runner and outside the frame the runner is not available", async () => {
    const user = userEvent.setup();
    renderTab({
      listDesktopAiReviews: [() => Promise.resolve([])],
      getDesktopPullRequestDiff: [() => Promise.reject(new Error(""))],
      generateDesktopAiReview: [() => Promise.reject(new Error("Codex is not signed in."))],
    });
    expect(await screen.findByText("Could not load the diff.")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Run review" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Codex is not signed in.");

    function Outside() {
      useCodeReviewRunner();
      return null;
    }
    const spy = vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(() => render(<Outside />)).toThrow("Code review runner is not available.");
    spy.mockRestore();
  });
});

describe("code review settings card", () => {
  it("saves the default model for an empty field and only when something changed", async () => {
    const user = userEvent.setup();
    const host = installFakeHost();
    host.invoke.mockImplementation((name: string, args?: unknown) => {
      if (name === "getDesktopReviewSettings") return Promise.resolve({ model: "o3", effort: "high" });
      if (name === "saveDesktopReviewSettings") return Promise.resolve(args);
      return Promise.resolve(null);
    });
    render(
      <QueryClientProvider client={createQueryClient()}>
        <CodeReviewCard />
      </QueryClientProvider>,
    );
    const model = await screen.findByRole("textbox", { name: "Model" });
    const save = screen.getByRole("button", { name: "Save changes" });
    expect(save).toBeDisabled();
    await user.clear(model);
    await user.click(screen.getByRole("radio", { name: "medium" }));
    await user.click(save);
    await waitFor(() => {
      expect(host.invoke).toHaveBeenCalledWith("saveDesktopReviewSettings", { model: "gpt-5.5", effort: "medium" });
    });
    expect(await screen.findByText("Code review settings saved.")).toBeInTheDocument();
  });
});
