import { queryOptions } from "@tanstack/react-query";
import { z } from "zod";
import { invoke } from "./invoke";
import { queryKeys } from "./query-keys";
import { absentOr } from "./result-shape";

/**
 * The Codex CLI the app would run. `version` is absent when `codex --version`
 * gave no answer; `problem` is one sentence when the program cannot be used
 * as it stands (too old for the app, or it did not answer).
 */
export const codexFoundSchema = z.strictObject({
  found: z.literal(true),
  path: z.string(),
  version: absentOr(z.string()),
  ephemeralSupported: z.boolean(),
  problem: absentOr(z.string()),
});

/** No Codex CLI on the search path; `searched` lists its folders in the order they were tried. */
export const codexMissingSchema = z.strictObject({
  found: z.literal(false),
  searched: z.array(z.string()),
});

export const codexInstallationSchema = z.discriminatedUnion("found", [codexFoundSchema, codexMissingSchema]);
export type CodexInstallation = z.infer<typeof codexInstallationSchema>;

/** `refresh` looks for the program and asks its version again; otherwise the core answers from its last look. */
export function getDesktopCodexInstallation(refresh: boolean): Promise<CodexInstallation> {
  return invoke("getDesktopCodexInstallation", { refresh }, codexInstallationSchema);
}

/**
 * Looked up afresh each time the AI card shows it, since the user may have
 * installed or upgraded the CLI in a terminal meanwhile; never on focus, since
 * each look starts the program.
 */
export const codexInstallationQuery = queryOptions({
  queryKey: queryKeys.codexInstallation,
  queryFn: () => getDesktopCodexInstallation(true),
  staleTime: Infinity,
  refetchOnMount: "always",
  refetchOnWindowFocus: false,
});
