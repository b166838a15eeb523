import { describe, expect, it } from "vitest";
import { localDateTimeValue, parseLocalDateTime, wakeText, wakeTimeOf, type SnoozeChoice } from "./wake-times";

// Local times throughout: the choices are the user's own clock, whatever the time zone.
const local = (year: number, month: number, day: number, hour = 0, minute = 0) => new Date(year, month - 1, day, hour, minute);

describe("wake times", () => {
  it.each<[string, SnoozeChoice, Date, Date | undefined]>([
    ["an hour from now", "in-an-hour", local(2027, 1, 4, 23, 30), local(2027, 1, 5, 0, 30)],
    ["tomorrow at nine, late at night", "tomorrow", local(2027, 1, 4, 23, 59), local(2027, 1, 5, 9)],
    ["tomorrow at nine, early in the morning", "tomorrow", local(2027, 1, 5, 6), local(2027, 1, 6, 9)],
    ["tomorrow across a month end", "tomorrow", local(2027, 2, 28, 12), local(2027, 3, 1, 9)],
    ["next Monday from a Monday morning is a week away", "next-monday", local(2027, 1, 4, 8), local(2027, 1, 11, 9)],
    ["next Monday from a Wednesday", "next-monday", local(2027, 1, 6, 15), local(2027, 1, 11, 9)],
    ["next Monday from a Sunday is tomorrow", "next-monday", local(2027, 1, 10, 20), local(2027, 1, 11, 9)],
    ["next Monday across a year end", "next-monday", local(2027, 12, 31, 10), local(2028, 1, 3, 9)],
    ["until something new happens has no time", "until-activity", local(2027, 1, 4, 8), undefined],
  ])("%s", (_name, choice, now, expected) => {
    expect(wakeTimeOf(choice, now)).toEqual(expected);
  });

  it("reads a datetime-local value and refuses incomplete or impossible ones", () => {
    expect(parseLocalDateTime("2027-01-05T14:30")).toEqual(local(2027, 1, 5, 14, 30));
    for (const text of ["", "2027-01-05", "2027-06-31T09:00", "2027-02-29T09:00", "2027-01-05T14:30:00Z"])
      expect(parseLocalDateTime(text), text).toBeUndefined();
    expect(localDateTimeValue(local(2027, 3, 7, 9, 5))).toBe("2027-03-07T09:05");
    expect(parseLocalDateTime(localDateTimeValue(local(2027, 11, 30, 23, 59)))).toEqual(local(2027, 11, 30, 23, 59));
  });

  it("says when a snooze wakes, or that it waits for activity", () => {
    expect(wakeText({ snoozedAt: "2027-01-04T08:00:00.000Z", wakesAt: local(2027, 1, 5, 9).toISOString() })).toBe(
      "Wakes Tue, Jan 5, 09:00 or when something new happens",
    );
    expect(wakeText({ snoozedAt: "2027-01-04T08:00:00.000Z" })).toBe("Wakes when something new happens");
  });
});
