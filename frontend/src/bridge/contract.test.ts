/// <reference types="node" />
/**
 * Checks every recorded result of the real core against the schema its caller
 * reads it with. The results are written by the C++ test `bridge_result_contract`
 * (tests/contract), which sets QUORVANE_CONTRACT_DIR; a plain `vitest run`
 * without it skips this file, but with it set every listed file must exist.
 */
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { z } from "zod";
import { aiFreshnessSchema, dashboardResultSchema } from "./ai-dashboard";
import { aiSettingsSchema } from "./ai-settings";
import { aiCallStatusSchema, aiReviewStatusSchema } from "./ai-status";
import { attentionThresholdsSchema } from "./attention-settings";
import { sqliteBackupResultSchema } from "./backup";
import { desktopBoardSchema, snoozeSchema, type DesktopBoard } from "./board";
import { chatSendResultSchema, chatThreadSchema } from "./chat";
import { codexInstallationSchema, type CodexInstallation } from "./codex";
import { pullRequestDiffPartSchema, pullRequestDiffSchema, reviewRunSchema, reviewSettingsSchema } from "./code-review";
import { githubSettingsStatusSchema } from "./github-settings";
import { mirrorStatusSchema } from "./mirrors";
import { onboardingStateSchema } from "./onboarding";
import { desktopPreferencesSchema } from "./preferences";
import { prBriefResultSchema, pullRequestNotesSchema, pullRequestViewSchema } from "./pull-request";
import { checkResult } from "./result-shape";
import { snoozedPullRequestsSchema } from "./snooze";
import { statusReportSchema } from "./status-report";
import { syncResultSchema, syncStatusSchema } from "./sync";

const directory = process.env.QUORVANE_CONTRACT_DIR;

// File (without ".json") → the operation that produced it and the schema its caller uses.
const recorded: readonly [file: string, operation: string, schema: z.ZodType][] = [
  ["getDesktopSyncStatus-never", "getDesktopSyncStatus", syncStatusSchema],
  ["getDesktopSyncStatus", "getDesktopSyncStatus", syncStatusSchema],
  ["syncDesktopGithubData", "syncDesktopGithubData", syncResultSchema],
  ["syncDesktopNow", "syncDesktopNow", syncResultSchema],
  ["getDesktopPreferences", "getDesktopPreferences", desktopPreferencesSchema],
  ["handOverDesktopPreferences", "handOverDesktopPreferences", desktopPreferencesSchema],
  ["saveDesktopPreferences", "saveDesktopPreferences", desktopPreferencesSchema],
  ["saveDesktopGithubSettings", "saveDesktopGithubSettings", githubSettingsStatusSchema],
  ["clearDesktopGithubToken", "clearDesktopGithubToken", githubSettingsStatusSchema],
  ["getDesktopGithubSettingsStatus", "getDesktopGithubSettingsStatus", githubSettingsStatusSchema],
  ["getDesktopBoard", "getDesktopBoard", desktopBoardSchema],
  ["getDesktopBoard-since-visit", "getDesktopBoard", desktopBoardSchema],
  ["getDesktopBoard-turn-inferred", "getDesktopBoard", desktopBoardSchema],
  ["getDesktopPullRequest", "getDesktopPullRequest", pullRequestViewSchema],
  ["snoozeDesktopPullRequest", "snoozeDesktopPullRequest", snoozeSchema],
  ["getDesktopBoard-snoozed", "getDesktopBoard", desktopBoardSchema],
  ["getDesktopPullRequest-snoozed", "getDesktopPullRequest", pullRequestViewSchema],
  ["getDesktopSnoozedPullRequests", "getDesktopSnoozedPullRequests", snoozedPullRequestsSchema],
  ["getDesktopStatusReport", "getDesktopStatusReport", statusReportSchema],
  ["getDesktopPullRequestNotes", "getDesktopPullRequestNotes", pullRequestNotesSchema],
  ["saveDesktopPullRequestNotes", "saveDesktopPullRequestNotes", pullRequestNotesSchema],
  ["getDesktopPullRequestDiff", "getDesktopPullRequestDiff", pullRequestDiffSchema],
  ["getDesktopPullRequestDiff-part", "getDesktopPullRequestDiff", pullRequestDiffPartSchema],
  ["listDesktopAiReviews", "listDesktopAiReviews", z.array(reviewRunSchema)],
  ["getDesktopAiReviewStatus", "getDesktopAiReviewStatus", aiReviewStatusSchema],
  ["getDesktopAiCallStatus", "getDesktopAiCallStatus", aiCallStatusSchema],
  ["getDesktopMirrorStatus", "getDesktopMirrorStatus", mirrorStatusSchema],
  ["getDesktopAttentionSettings", "getDesktopAttentionSettings", attentionThresholdsSchema],
  ["saveDesktopAttentionSettings", "saveDesktopAttentionSettings", attentionThresholdsSchema],
  ["getDesktopOnboardingState", "getDesktopOnboardingState", onboardingStateSchema],
  ["saveDesktopOnboardingState", "saveDesktopOnboardingState", onboardingStateSchema],
  ["getDesktopReviewSettings", "getDesktopReviewSettings", reviewSettingsSchema],
  ["saveDesktopReviewSettings", "saveDesktopReviewSettings", reviewSettingsSchema],
  ["createDesktopSqliteBackup", "createDesktopSqliteBackup", sqliteBackupResultSchema],
  ["getDesktopAiSettings", "getDesktopAiSettings", aiSettingsSchema],
  ["saveDesktopAiSettings", "saveDesktopAiSettings", aiSettingsSchema],
  ["clearDesktopOpenRouterKey", "clearDesktopOpenRouterKey", aiSettingsSchema],
  ["getDesktopCodexInstallation", "getDesktopCodexInstallation", codexInstallationSchema],
  ["getDesktopCodexInstallation-too-old", "getDesktopCodexInstallation", codexInstallationSchema],
  ["getDesktopCodexInstallation-missing", "getDesktopCodexInstallation", codexInstallationSchema],
  ["getDesktopAiDashboard", "getDesktopAiDashboard", dashboardResultSchema.nullable()],
  ["getDesktopAiFreshness", "getDesktopAiFreshness", aiFreshnessSchema],
  ["getDesktopAiPrBrief", "getDesktopAiPrBrief", prBriefResultSchema.nullable()],
  ["generateDesktopAiDashboard", "generateDesktopAiDashboard", dashboardResultSchema],
  ["getDesktopAiDashboard-stored", "getDesktopAiDashboard", dashboardResultSchema.nullable()],
  ["getDesktopAiFreshness-stored", "getDesktopAiFreshness", aiFreshnessSchema],
  ["generateDesktopAiPrBrief", "generateDesktopAiPrBrief", prBriefResultSchema],
  ["getDesktopAiPrBrief-stored", "getDesktopAiPrBrief", prBriefResultSchema.nullable()],
  ["getDesktopChatThread-empty", "getDesktopChatThread", chatThreadSchema],
  ["getDesktopChatThread", "getDesktopChatThread", chatThreadSchema],
  ["sendDesktopChatMessage", "sendDesktopChatMessage", chatSendResultSchema],
  ["clearDesktopChatThread", "clearDesktopChatThread", chatThreadSchema],
];

function read(file: string): unknown {
  const path = join(directory ?? "", `${file}.json`);
  if (!existsSync(path)) throw new Error(`The core's result ${path} was not recorded.`);
  return JSON.parse(readFileSync(path, "utf8"));
}

describe.skipIf(directory === undefined)("results of the real core", () => {
  it("were recorded into the named directory", () => {
    expect(existsSync(directory ?? ""), `QUORVANE_CONTRACT_DIR=${directory ?? ""} does not exist`).toBe(true);
  });

  it.each(recorded)("%s has the shape %s is read with", (file, operation, schema) => {
    expect(() => checkResult(operation, schema, read(file))).not.toThrow();
  });

  // Optional members are checked only where they occur: the recorded board must
  // carry them, or a renamed one would pass unseen.
  it("carry the board's optional members, so their names are checked too", () => {
    const boards = ["getDesktopBoard", "getDesktopBoard-since-visit", "getDesktopBoard-turn-inferred"].map(
      (file) => read(file) as DesktopBoard,
    );
    const items = boards.flatMap((board) => board.items);
    const digestItems = boards.flatMap((board) => board.digest.items);
    const missing = (records: readonly object[], members: readonly string[]) =>
      members.filter((member) => !records.some((record) => member in record));

    expect(missing(items, ["description", "authorName", "authorAvatarUrl", "turnRationale", "turnConfidence"])).toEqual(
      [],
    );
    expect(missing(items, ["sinceLastReview", "size", "checks"])).toEqual([]);
    expect(missing(items.flatMap((item) => item.labels), ["color", "description"])).toEqual([]);
    expect(missing(items.flatMap((item) => item.otherReviewers), ["name", "avatarUrl"])).toEqual([]);
    expect(missing(items.flatMap((item) => item.reviewThreads), ["lastActorLogin", "lastActorName"])).toEqual([]);
    expect(
      missing(digestItems, ["description", "turnRationale", "additions", "deletions", "fileCount", "checksState"]),
    ).toEqual([]);
    expect(missing(digestItems, ["sinceLastReview"])).toEqual([]);
    expect(missing(boards.map((board) => board.digest.metrics), ["sinceVisitLabel"])).toEqual([]);
  });

  // The snoozed board and view carry the members that are absent or null otherwise.
  it("carry a snooze with its wake time on the snoozed board and view", () => {
    const board = read("getDesktopBoard-snoozed") as DesktopBoard;
    expect(board.snoozed?.map((entry) => Object.keys(entry.snooze))).toEqual([["snoozedAt", "wakesAt"]]);
    expect(board.items.map((item) => item.id)).not.toContain(board.snoozed?.[0]?.item.id);
    const view = read("getDesktopPullRequest-snoozed") as { snooze: unknown };
    expect(view.snooze).toEqual(read("snoozeDesktopPullRequest"));
  });

  // A machine with a Codex CLI of its own may turn the "missing" look into a
  // found one, so only the recorder's own installs are required here.
  it("carry the found Codex CLI's optional members", () => {
    const found = ["getDesktopCodexInstallation", "getDesktopCodexInstallation-too-old"].map(
      (file) => read(file) as CodexInstallation,
    );
    expect(found.map((report) => report.found)).toEqual([true, true]);
    const members = found.flatMap((report) => Object.keys(report));
    expect(["version", "problem"].filter((member) => !members.includes(member))).toEqual([]);
  });
});
