const minute = 60_000;

/** The compact age of an ISO time at `now` ("now", "5m", "3h", "2d", "4mo", "1y"), as the data service writes it. */
export function compactAge(iso: string | undefined, now: number): string {
  const then = iso === undefined ? Number.NaN : Date.parse(iso);
  if (Number.isNaN(then)) return "unknown";
  const minutes = Math.floor(Math.max(0, now - then) / minute);
  if (minutes < 1) return "now";
  if (minutes < 60) return `${String(minutes)}m`;
  const hours = Math.floor(minutes / 60);
  if (hours < 48) return `${String(hours)}h`;
  const days = Math.floor(hours / 24);
  if (days < 30) return `${String(days)}d`;
  const months = Math.floor(days / 30);
  if (months < 12) return `${String(months)}mo`;
  return `${String(Math.floor(months / 12))}y`;
}

/** "just now", "3h ago", or "unknown" for a time that does not parse. */
export function relativeTimeText(iso: string | undefined, now: number): string {
  const age = compactAge(iso, now);
  if (age === "unknown") return age;
  return age === "now" ? "just now" : `${age} ago`;
}
