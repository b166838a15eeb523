/** A threshold field's text as whole hours: its leading digits in base 10 ("24h" is 24), NaN without any. */
export function parseWholeHours(text: string): number {
  return Number.parseInt(text, 10);
}

/** Elevated must be at least one hour, and overdue no earlier than elevated. */
export function isValidThresholds(elevated: number, overdue: number): boolean {
  return Number.isFinite(elevated) && elevated >= 1 && Number.isFinite(overdue) && overdue >= elevated;
}

export const thresholdsMessage =
  "Use whole hours: elevated must be at least 1, and overdue must be greater than or equal to elevated.";
