import { QueryClientProvider } from "@tanstack/react-query";
import { act, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it } from "vitest";
import { followCoreEvents } from "../../app/host-events";
import { createQueryClient } from "../../app/query-client";
import type { SyncStatus } from "../../bridge/sync";
import { installFakeHost } from "../../test/fake-host";
import { digestItem, emptyDigest } from "../board/test-fixtures";
import { backgroundProgressText, useAiProgress, type AiProgress } from "./background-progress";
import { noOpenReviewsText, notReadyText, useRegenerateDashboard } from "./dashboard-regeneration";
import { deferred } from "../../test/deferred";

describe("background AI texts", () => {
  it.each<[AiProgress, string]>([
    [{ kind: "idle" }, ""],
    [{ kind: "dashboard" }, "Updating the dashboard in the background..."],
    [{ kind: "brief", index: 2, total: 5 }, "Updating briefs 2 of 5 in the background..."],
    [
      { kind: "error", message: "OpenRouter rejected the API key." },
      "Background updates paused after an error; the next sync retries. OpenRouter rejected the API key.",
    ],
    [{ kind: "error", message: "" }, "Background updates paused after an error; the next sync retries."],
  ])("%o reads %s", (progress, text) => {
    expect(backgroundProgressText(progress)).toBe(text);
  });
});

const generated = {
  content: { startHere: { headline: "Nothing urgent.", entries: [] }, whatMoved: { entries: [] }, cards: [] },
  generatedAt: "2026-12-15T10:00:00Z",
  model: "m",
  isStale: false,
};

/** The AI progress and the forced dashboard, on a host whose sync status the test sets. */
function setup() {
  const host = installFakeHost();
  let status: SyncStatus = { syncing: false };
  let generation = deferred<unknown>();
  host.invoke.mockImplementation((name: string) => {
    if (name === "getDesktopSyncStatus") return Promise.resolve(status);
    if (name === "generateDesktopAiDashboard") return generation.promise;
    return Promise.resolve(null);
  });
  const queryClient = createQueryClient();
  followCoreEvents(queryClient);
  const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={queryClient}>{children}</QueryClientProvider>;
  const { result } = renderHook(() => ({ progress: useAiProgress(), regenerate: useRegenerateDashboard() }), { wrapper });
  return {
    host,
    result,
    report: (next: SyncStatus) => {
      status = next;
      act(() => {
        host.dispatch("sync-status-changed");
      });
    },
    generation: () => generation,
    nextGeneration: () => {
      generation = deferred<unknown>();
    },
  };
}

describe("AI progress", () => {
  it("is the core's pass while it reports, else Settings' forced dashboard while it runs, then its failure", async () => {
    const { host, result, report, generation, nextGeneration } = setup();
    const digest = emptyDigest([digestItem("a")]);
    await waitFor(() => {
      expect(host.invoke).toHaveBeenCalledWith("getDesktopSyncStatus", {});
    });
    expect(result.current.progress).toEqual({ kind: "idle" });

    act(() => {
      result.current.regenerate(digest);
    });
    await waitFor(() => {
      expect(result.current.progress).toEqual({ kind: "dashboard" });
    });
    expect(host.invoke).toHaveBeenCalledWith("generateDesktopAiDashboard", { digest, options: { force: true } });
    report({ syncing: false, aiProgress: { kind: "brief", index: 1, total: 3 } });
    await waitFor(() => {
      expect(result.current.progress).toEqual({ kind: "brief", index: 1, total: 3 });
    });
    report({ syncing: false });
    await waitFor(() => {
      expect(result.current.progress).toEqual({ kind: "dashboard" });
    });

    await act(async () => {
      generation().reject(new Error("Insufficient credits."));
      await generation().promise.catch(() => undefined);
    });
    await waitFor(() => {
      expect(result.current.progress).toEqual({ kind: "error", message: "Insufficient credits." });
    });
    // A later forced dashboard that succeeds settles it.
    nextGeneration();
    act(() => {
      result.current.regenerate(digest);
    });
    await act(async () => {
      generation().resolve(generated);
      await generation().promise;
    });
    await waitFor(() => {
      expect(result.current.progress).toEqual({ kind: "idle" });
    });
  });

  it("forgets a failed forced dashboard once the core's pass wrote anew", async () => {
    const { host, result, generation } = setup();
    act(() => {
      result.current.regenerate(emptyDigest([digestItem("a")]));
    });
    await act(async () => {
      generation().reject(new Error("Insufficient credits."));
      await generation().promise.catch(() => undefined);
    });
    await waitFor(() => {
      expect(result.current.progress.kind).toBe("error");
    });
    act(() => {
      host.dispatch("ai-updated");
    });
    await waitFor(() => {
      expect(result.current.progress).toEqual({ kind: "idle" });
    });
  });

  it.each([
    ["no board read yet", undefined, notReadyText],
    ["an empty board", emptyDigest([]), noOpenReviewsText],
  ])("refuses a forced dashboard for %s at once", (_case, digest, refusal) => {
    const { host, result } = setup();
    expect(() => {
      result.current.regenerate(digest);
    }).toThrow(refusal);
    expect(host.invoke).not.toHaveBeenCalledWith("generateDesktopAiDashboard", expect.anything());
  });
});
