import { queryOptions } from "@tanstack/react-query";
import { z } from "zod";
import { invoke } from "./invoke";
import { queryKeys } from "./query-keys";
import { absentOr } from "./result-shape";

/** One local repository mirror: its repository ("owner/repo", lower-case) and its size text ("12 KiB", "1.50 MiB", "unknown"). */
export const mirrorEntrySchema = z.strictObject({
  repository: z.string(),
  size: z.string(),
});
export type MirrorEntry = z.infer<typeof mirrorEntrySchema>;

export const mirrorStatusSchema = z.strictObject({
  gitAvailable: z.boolean(),
  /** What git reports for `git --version`; only when git is available. */
  gitVersion: absentOr(z.string()),
  mirrors: z.array(mirrorEntrySchema),
});
export type MirrorStatus = z.infer<typeof mirrorStatusSchema>;

// Checked in every build, not only in development: the settings card offers to
// delete what this lists, so it must never act on a misread status.
export async function getDesktopMirrorStatus(): Promise<MirrorStatus> {
  const status = await invoke("getDesktopMirrorStatus", {}, z.unknown());
  const parsed = mirrorStatusSchema.safeParse(status);
  if (!parsed.success) {
    throw new Error("The desktop app reported an unreadable mirror status.");
  }
  return parsed.data;
}

/** Removes every local mirror; refused while a diff or review uses them. */
export function deleteDesktopMirrors(): Promise<null> {
  return invoke("deleteDesktopMirrors", {}, z.null());
}

export const mirrorStatusQuery = queryOptions({
  queryKey: queryKeys.mirrorStatus,
  queryFn: getDesktopMirrorStatus,
});
