import { describe, expect, it } from "vitest";
import { withSyncFailure } from "./sync-action";
import { dashboardSyncLabel, reportedSyncFailure, unreadablePullRequestsText } from "./sync-text";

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

// Built in local time, so the expected texts hold in any time zone.
const at = (hours: number, minutes: number) => new Date(2026, 2, 10, hours, minutes).toISOString();
const failure = (failingSince: string, failedAt = failingSince) => ({ failedAt, failingSince, error: "GitHub could not be reached." });

describe("reported sync failure", () => {
  const failed = failure(at(16, 12), at(16, 40));
  it.each([
    ["none booked", { isSyncing: false, lastSyncedAt: at(16, 11) }, undefined],
    ["failed after the last success", { isSyncing: false, lastSyncedAt: at(16, 11), lastFailure: failed }, failed],
    ["failed without any success", { isSyncing: false, lastFailure: failed }, failed],
    ["settled by a later success", { isSyncing: false, lastSyncedAt: at(16, 41), lastFailure: failed }, undefined],
    ["a sync running that may settle it", { isSyncing: true, lastSyncedAt: at(16, 11), lastFailure: failed }, undefined],
  ])("%s", (_case, runs, expected) => {
    expect(reportedSyncFailure(runs)).toEqual(expected);
  });

  it("a refused sync joins the failures under way, or starts them", () => {
    const synced = { lastSyncedAt: at(16, 11), unreadablePullRequests: 0, syncing: false };
    expect(withSyncFailure(synced, "Not Found.", at(16, 12))).toEqual({
      ...synced,
      lastFailure: { failedAt: at(16, 12), failingSince: at(16, 12), error: "Not Found." },
    });
    expect(withSyncFailure({ ...synced, lastFailure: failed }, "Still down.", at(16, 45))).toEqual({
      ...synced,
      lastFailure: { failedAt: at(16, 45), failingSince: at(16, 12), error: "Still down." },
    });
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
