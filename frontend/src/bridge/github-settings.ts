import { queryOptions } from "@tanstack/react-query";
import { z } from "zod";
import { invoke } from "./invoke";
import { queryKeys } from "./query-keys";
import { absentOr } from "./result-shape";

/**
 * The saved GitHub configuration as the data service reports it, from a read and after a
 * save or a token removal alike; the token itself never leaves the core.
 */
export const githubSettingsStatusSchema = z.strictObject({
  repositories: z.array(z.string()),
  viewerLogin: absentOr(z.string()),
  apiBaseUrl: absentOr(z.string()),
  tokenConfigured: z.boolean(),
  /** Where saved tokens are kept: "stronghold" is the encrypted local vault. */
  storage: z.string(),
});
export type GithubSettingsStatus = z.infer<typeof githubSettingsStatusSchema>;

export interface GithubSettingsInput {
  repositories: string;
  token?: string;
  viewerLogin?: string;
  apiBaseUrl?: string;
}

export function getDesktopGithubSettingsStatus(): Promise<GithubSettingsStatus> {
  return invoke("getDesktopGithubSettingsStatus", {}, githubSettingsStatusSchema);
}

export function saveDesktopGithubSettings(input: GithubSettingsInput): Promise<GithubSettingsStatus> {
  return invoke("saveDesktopGithubSettings", { ...input }, githubSettingsStatusSchema);
}

export function clearDesktopGithubToken(): Promise<GithubSettingsStatus> {
  return invoke("clearDesktopGithubToken", {}, githubSettingsStatusSchema);
}

export const githubSettingsQuery = queryOptions({
  queryKey: queryKeys.githubSettings,
  queryFn: getDesktopGithubSettingsStatus,
});
