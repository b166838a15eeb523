import { queryOptions } from "@tanstack/react-query";
import { z } from "zod";
import { invoke } from "./invoke";
import { queryKeys } from "./query-keys";

/** How many whole hours a wait may last before it counts as elevated, then overdue. */
export const attentionThresholdsSchema = z.strictObject({
  elevatedAfterHours: z.number(),
  overdueAfterHours: z.number(),
});
export type AttentionThresholds = z.infer<typeof attentionThresholdsSchema>;

export function getDesktopAttentionSettings(): Promise<AttentionThresholds> {
  return invoke("getDesktopAttentionSettings", {}, attentionThresholdsSchema);
}

export function saveDesktopAttentionSettings(thresholds: AttentionThresholds): Promise<AttentionThresholds> {
  return invoke("saveDesktopAttentionSettings", { ...thresholds }, attentionThresholdsSchema);
}

export const attentionSettingsQuery = queryOptions({
  queryKey: queryKeys.attentionSettings,
  queryFn: getDesktopAttentionSettings,
});
