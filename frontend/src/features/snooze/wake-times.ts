import type { Snooze } from "../../bridge/board";

/** One way to put a pull request aside, as the snooze dialog offers it. */
export type SnoozeChoice = "in-an-hour" | "tomorrow" | "next-monday" | "until-activity";

export const snoozeChoiceLabels: Record<SnoozeChoice, string> = {
  "in-an-hour": "In 1 hour",
  tomorrow: "Tomorrow at 09:00",
  "next-monday": "Next Monday at 09:00",
  "until-activity": "Until something new happens",
};

const wakeHour = 9;

/**
 * When a choice wakes the pull request, in the user's own time zone (the page
 * knows it; the core stores the instant). "Until something new happens" has no
 * time: only activity by someone else wakes it. Next Monday is always ahead: on
 * a Monday it is the one a week later.
 */
export function wakeTimeOf(choice: SnoozeChoice, now: Date): Date | undefined {
  switch (choice) {
    case "in-an-hour":
      return new Date(now.getTime() + 60 * 60 * 1000);
    case "tomorrow":
      return new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, wakeHour, 0);
    case "next-monday": {
      const daysAhead = (8 - now.getDay()) % 7 || 7;
      return new Date(now.getFullYear(), now.getMonth(), now.getDate() + daysAhead, wakeHour, 0);
    }
    case "until-activity":
      return undefined;
  }
}

/** The local time an `<input type="datetime-local">` holds ("2027-01-05T14:30"), or nothing for an incomplete one. */
export function parseLocalDateTime(text: string): Date | undefined {
  const match = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/.exec(text);
  if (match === null) return undefined;
  const [year, month, day, hour, minute] = match.slice(1).map(Number) as [number, number, number, number, number];
  const time = new Date(year, month - 1, day, hour, minute);
  // Rejects dates the form cannot hold, which Date would roll over (31 June).
  if (time.getMonth() !== month - 1 || time.getDate() !== day) return undefined;
  return time;
}

/** The value a datetime-local input shows for a local time. */
export function localDateTimeValue(time: Date): string {
  const two = (value: number) => String(value).padStart(2, "0");
  return `${String(time.getFullYear())}-${two(time.getMonth() + 1)}-${two(time.getDate())}T${two(time.getHours())}:${two(time.getMinutes())}`;
}

const wakeFormat = new Intl.DateTimeFormat("en-US", {
  weekday: "short",
  month: "short",
  day: "numeric",
  hour: "2-digit",
  minute: "2-digit",
  hourCycle: "h23",
});

/** "Tue, Jan 5, 09:00": a wake time in the user's own time zone. */
export function wakeTimeText(time: Date): string {
  return wakeFormat.format(time);
}

/** What the "Snoozed" tab says of when a pull request comes back. */
export function wakeText(snooze: Snooze): string {
  const wakesAt = snooze.wakesAt === undefined ? undefined : new Date(snooze.wakesAt);
  if (wakesAt === undefined || Number.isNaN(wakesAt.getTime())) return "Wakes when something new happens";
  return `Wakes ${wakeTimeText(wakesAt)} or when something new happens`;
}
