import { queryOptions } from "@tanstack/react-query";
import { invoke } from "./invoke";
import { queryKeys } from "./query-keys";

/** How many whole hours a wait may last before it counts as elevated, then overdue. */
export interface AttentionThresholds {
  elevatedAfterHours: number;
  overdueAfterHours: number;
}

export function getDesktopAttentionSettings(): Promise<AttentionThresholds> {
  return invoke<AttentionThresholds>("getDesktopAttentionSettings");
}

export function saveDesktopAttentionSettings(thresholds: AttentionThresholds): Promise<AttentionThresholds> {
  return invoke<AttentionThresholds>("saveDesktopAttentionSettings", { ...thresholds });
}

export const attentionSettingsQuery = queryOptions({
  queryKey: queryKeys.attentionSettings,
  queryFn: getDesktopAttentionSettings,
});
