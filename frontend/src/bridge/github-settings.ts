import { queryOptions } from "@tanstack/react-query";
import { invoke } from "./invoke";
import { queryKeys } from "./query-keys";

/** The saved GitHub configuration as the data service reports it; the token itself never leaves the core. */
export interface GithubSettingsStatus {
  repositories: string[];
  viewerLogin?: string;
  apiBaseUrl?: string;
  tokenConfigured: boolean;
  /** Where saved tokens are kept: "stronghold" is the encrypted local vault. */
  storage: string;
}

export interface GithubSettingsInput {
  repositories: string;
  token?: string;
  viewerLogin?: string;
  apiBaseUrl?: string;
}

export interface GithubSettings {
  repositories: string[];
  viewerLogin?: string;
  apiBaseUrl?: string;
  tokenConfigured: boolean;
  tokenStorage?: string;
}

export function getDesktopGithubSettingsStatus(): Promise<GithubSettingsStatus> {
  return invoke<GithubSettingsStatus>("getDesktopGithubSettingsStatus");
}

export function saveDesktopGithubSettings(input: GithubSettingsInput): Promise<GithubSettings> {
  return invoke<GithubSettings>("saveDesktopGithubSettings", { ...input });
}

export function clearDesktopGithubToken(): Promise<GithubSettings> {
  return invoke<GithubSettings>("clearDesktopGithubToken");
}

export const githubSettingsQuery = queryOptions({
  queryKey: queryKeys.githubSettings,
  queryFn: getDesktopGithubSettingsStatus,
});
