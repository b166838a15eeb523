import { queryOptions } from "@tanstack/react-query";
import { invoke } from "./invoke";
import { queryKeys } from "./query-keys";

/** One local repository mirror: its repository ("owner/repo", lower-case) and its size text ("12 KiB", "1.50 MiB", "unknown"). */
export interface MirrorEntry {
  repository: string;
  size: string;
}

export interface MirrorStatus {
  gitAvailable: boolean;
  /** What git reports for `git --version`; only when git is available. */
  gitVersion?: string;
  mirrors: MirrorEntry[];
}

export async function getDesktopMirrorStatus(): Promise<MirrorStatus> {
  const status = await invoke<unknown>("getDesktopMirrorStatus");
  if (!isMirrorStatus(status)) {
    throw new Error("The desktop app reported an unreadable mirror status.");
  }
  return status;
}

function isMirrorStatus(value: unknown): value is MirrorStatus {
  if (typeof value !== "object" || value === null) return false;
  const status = value as Record<string, unknown>;
  return (
    typeof status.gitAvailable === "boolean" &&
    (status.gitVersion === undefined || typeof status.gitVersion === "string") &&
    Array.isArray(status.mirrors) &&
    status.mirrors.every(
      (entry: unknown) =>
        typeof entry === "object" &&
        entry !== null &&
        typeof (entry as Record<string, unknown>).repository === "string" &&
        typeof (entry as Record<string, unknown>).size === "string",
    )
  );
}

/** Removes every local mirror; refused while a diff or review uses them. */
export function deleteDesktopMirrors(): Promise<null> {
  return invoke<null>("deleteDesktopMirrors");
}

export const mirrorStatusQuery = queryOptions({
  queryKey: queryKeys.mirrorStatus,
  queryFn: getDesktopMirrorStatus,
});
