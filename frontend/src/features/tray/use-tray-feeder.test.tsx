import { QueryClientProvider } from "@tanstack/react-query";
import { createMemoryHistory, createRootRoute, createRouter, RouterProvider } from "@tanstack/react-router";
import { render, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { createQueryClient } from "../../app/query-client";
import type { SyncStatus } from "../../bridge/sync";
import { installFakeHost } from "../../test/fake-host";
import { emptyDigest } from "../board/test-fixtures";
import { localClockTime } from "../sync/sync-text";
import { useTrayFeeder } from "./use-tray-feeder";

function Feeder() {
  useTrayFeeder();
  return null;
}

/** The tray lines the page sent, with the core answering the sync status with `status`. */
function feed(status: SyncStatus) {
  const host = installFakeHost();
  host.invoke.mockImplementation((name: string) => {
    if (name === "getDesktopSyncStatus") return Promise.resolve(status);
    if (name === "getDesktopBoard") return Promise.resolve({ items: [], digest: emptyDigest(), trayQueue: [] });
    return Promise.resolve(null);
  });
  const rootRoute = createRootRoute({ component: Feeder });
  const router = createRouter({ routeTree: rootRoute, history: createMemoryHistory({ initialEntries: ["/"] }) });
  render(
    <QueryClientProvider client={createQueryClient()}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
  return () => host.invoke.mock.calls.filter(([name]) => name === "set_tray_status").map(([, args]) => (args as { status: string }).status);
}

// Built in local time and shown in the default locale, as the tray shows them.
const at = (hours: number, minutes: number) => new Date(2026, 2, 10, hours, minutes).toISOString();
const clock = (hours: number, minutes: number) => localClockTime(new Date(2026, 2, 10, hours, minutes).getTime());

describe("tray feeder", () => {
  it.each([
    ["a success", { lastSyncedAt: at(16, 11) }, `Last synced ${clock(16, 11)}`],
    [
      "failures after the success",
      { lastSyncedAt: at(16, 11), lastFailure: { failedAt: at(16, 20), failingSince: at(16, 12), error: "GitHub could not be reached." } },
      `Sync failing since ${clock(16, 12)}`,
    ],
  ])("sends the status line after %s", async (_case, status, expected) => {
    const sent = feed(status);
    await waitFor(() => {
      expect(sent().at(-1)).toBe(expected);
    });
  });
});
