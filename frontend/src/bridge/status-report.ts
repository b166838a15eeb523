import { queryOptions } from "@tanstack/react-query";
import { z } from "zod";
import { invoke } from "./invoke";
import { queryKeys } from "./query-keys";
import { absentOr } from "./result-shape";

/** One GitHub quota as the latest sync's answers reported it. */
export const rateLimitReadingSchema = z.strictObject({
  remaining: z.number(),
  /** The quota of the window; absent in records kept before it was recorded. */
  limit: absentOr(z.number()),
  /** When the quota refills, in seconds since the epoch. */
  reset: absentOr(z.number()),
  seenAt: z.string(),
});
export type RateLimitReading = z.infer<typeof rateLimitReadingSchema>;

/**
 * What `quorvane-cli status` shows besides the sync status. The page reads only
 * the GitHub quota; the rest is checked for presence.
 */
export const statusReportSchema = z.strictObject({
  lastRun: absentOr(z.looseObject({})),
  repositories: z.array(z.string()),
  boardFilter: absentOr(z.looseObject({})),
  database: z.looseObject({}),
  githubRateLimits: z.strictObject({
    rest: absentOr(rateLimitReadingSchema),
    graphql: absentOr(rateLimitReadingSchema),
  }),
});
export type StatusReport = z.infer<typeof statusReportSchema>;

export function getDesktopStatusReport(): Promise<StatusReport> {
  return invoke("getDesktopStatusReport", {}, statusReportSchema);
}

export const statusReportQuery = queryOptions({
  queryKey: queryKeys.statusReport,
  queryFn: getDesktopStatusReport,
});
