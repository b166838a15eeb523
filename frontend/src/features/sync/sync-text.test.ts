import { describe, expect, it } from "vitest";
import { nextSyncDelay } from "./sync-controller";
import { dashboardSyncLabel, trayStatusText, unreadablePullRequestsText } from "./sync-text";

const now = Date.parse("2026-03-10T12:00:00.000Z");
const ago = (ms: number) => new Date(now - ms).toISOString();
const minute = 60_000;
const ready = { isSyncing: false, isLoading: false, tokenConfigured: true, now };

describe("dashboard sync label", () => {
  it.each([
    ["a sync in flight", { ...ready, isSyncing: true, isLoading: true }, "syncing with GitHub…"],
    ["still loading", { ...ready, isLoading: true }, "checking recent syncs…"],
    ["no token", { ...ready, tokenConfigured: false, lastSyncedAt: ago(minute) }, "local data only"],
    ["never synced", ready, "not synced yet"],
    ["30 seconds ago", { ...ready, lastSyncedAt: ago(30_000) }, "synced just now"],
    ["a future time", { ...ready, lastSyncedAt: ago(-10 * minute) }, "synced just now"],
    ["59 minutes ago", { ...ready, lastSyncedAt: ago(59 * minute + 59_000) }, "synced 59m ago"],
    ["90 minutes ago", { ...ready, lastSyncedAt: ago(90 * minute) }, "synced 1h ago"],
    ["30 hours ago", { ...ready, lastSyncedAt: ago(30 * 60 * minute) }, "synced 1d ago"],
  ])("%s", (_case, input, expected) => {
    expect(dashboardSyncLabel(input)).toBe(expected);
  });
});

describe("tray status text", () => {
  it.each([
    [true, ago(minute), "Syncing with GitHub…"],
    [false, undefined, "Not synced yet"],
    // Built in local time, so the expected text holds in any time zone.
    [false, new Date(2026, 2, 10, 9, 5).toISOString(), /^Last synced 9:05\sAM$/],
  ])("syncing %s, last %s", (isSyncing, lastSyncedAt, expected) => {
    expect(trayStatusText(isSyncing, lastSyncedAt, "en-US")).toMatch(expected);
  });
});

describe("sync timer", () => {
  it("waits 300 s plus a whole-millisecond spread below 30 s", () => {
    expect(nextSyncDelay(() => 0)).toBe(300_000);
    expect(nextSyncDelay(() => 0.99999)).toBe(329_999);
  });
});

describe("unreadable pull requests text", () => {
  it.each([
    [undefined, ""],
    [0, ""],
    [-2, ""],
    [1.5, ""],
    [1, " · 1 pull request could not be read"],
    [3, " · 3 pull requests could not be read"],
  ])("%s", (count, expected) => {
    expect(unreadablePullRequestsText(count)).toBe(expected);
  });
});
