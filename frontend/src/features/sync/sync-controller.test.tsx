import { QueryClientProvider } from "@tanstack/react-query";
import { act, render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createQueryClient } from "../../app/query-client";
import { queryKeys } from "../../bridge/query-keys";
import { boardFilterQueryStore } from "../../state/local-stores";
import { installFakeHost } from "../../test/fake-host";
import { useSyncController } from "./sync-controller";
import { subscribeToSyncSuccess } from "./sync-subscribers";

function Controller() {
  useSyncController();
  return null;
}

function start(status: string) {
  const host = installFakeHost();
  const handlers = new Map<string, (payload: unknown) => void>();
  host.listen.mockImplementation((event, handler) => {
    handlers.set(event, handler);
    return handlers.size;
  });
  host.invoke.mockResolvedValue({ status });
  const queryClient = createQueryClient();
  render(
    <QueryClientProvider client={queryClient}>
      <Controller />
    </QueryClientProvider>,
  );
  const syncs = () => host.invoke.mock.calls.filter(([name]) => name === "syncDesktopGithubData").map(([, args]) => args);
  return { host, handlers, syncs, queryClient };
}

describe("sync controller", () => {
  beforeEach(() => {
    boardFilterQueryStore.set("");
  });
  afterEach(() => {
    boardFilterQueryStore.set("");
  });

  it("syncs at once, on focus and ticks, forced on the tray's Sync now, and again for a new filter", async () => {
    const { handlers, syncs } = start("already-fresh");
    await waitFor(() => {
      expect(syncs()).toEqual([{}]);
    });

    act(() => {
      window.dispatchEvent(new Event("focus"));
      handlers.get("background-sync-tick")?.(null);
      handlers.get("tray-sync-now")?.(null);
    });
    await waitFor(() => {
      expect(syncs()).toEqual([{}, {}, {}, { force: true }]);
    });

    act(() => {
      boardFilterQueryStore.set(" is:open label:bug ");
    });
    await waitFor(() => {
      expect(syncs().at(-1)).toEqual({ githubSearchQuery: "is:open label:bug" });
    });
  });

  it.each([
    ["synced", true, 1],
    ["already-fresh", false, 1],
    ["no-credentials", false, 0],
  ])("after a %s result: refreshes the cache %s and tells %i subscriber call(s)", async (status, refreshes, calls) => {
    const heard = vi.fn();
    const unsubscribe = subscribeToSyncSuccess(heard);
    const { syncs, queryClient } = start(status);
    queryClient.setQueryData(queryKeys.syncStatus, {});
    queryClient.setQueryData(queryKeys.board(""), { items: [] });
    await waitFor(() => {
      expect(syncs()).toHaveLength(1);
    });
    await waitFor(() => {
      expect(heard).toHaveBeenCalledTimes(calls);
    });
    // Give a refresh that should not happen the chance to show itself.
    await act(() => Promise.resolve());
    expect(queryClient.getQueryState(queryKeys.board(""))?.isInvalidated).toBe(refreshes);
    expect(queryClient.getQueryState(queryKeys.syncStatus)?.isInvalidated).toBe(refreshes);
    unsubscribe();
  });
});
