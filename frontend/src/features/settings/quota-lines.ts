import type { RateLimitReading } from "../../bridge/status-report";

/** Below this share of its quota a resource is shown in amber. */
export const lowQuotaShare = 0.2;

export interface QuotaLine {
  label: string;
  text: string;
  low: boolean;
}

const numberFormat = new Intl.NumberFormat("en-US");
const resetFormat = new Intl.DateTimeFormat("en-US", { hour: "2-digit", minute: "2-digit", hourCycle: "h23" });

/**
 * One quota as `quorvane-cli status` words it: how much is left (of how much,
 * when the quota is known) and when it resets. Low only when the share left is
 * known to be under a fifth.
 */
export function quotaLine(label: string, reading: RateLimitReading | undefined, nowMs: number): QuotaLine {
  if (reading === undefined) return { label, text: "unknown until the next sync", low: false };
  const left = numberFormat.format(reading.remaining);
  let text = reading.limit === undefined ? `${left} left` : `${left} of ${numberFormat.format(reading.limit)} left`;
  const resetMs = reading.reset === undefined ? undefined : reading.reset * 1000;
  if (resetMs !== undefined && resetMs <= nowMs) return { label, text: `${text} · reset at ${resetFormat.format(resetMs)}: full again`, low: false };
  if (resetMs !== undefined) text += ` · resets at ${resetFormat.format(resetMs)}`;
  const low = reading.limit !== undefined && reading.limit > 0 && reading.remaining / reading.limit < lowQuotaShare;
  return { label, text, low };
}
