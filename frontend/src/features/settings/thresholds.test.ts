import { describe, expect, it } from "vitest";
import { isValidThresholds, parseWholeHours } from "./thresholds";

describe("threshold fields", () => {
  it.each([
    ["24h", "72", true],
    ["12", "8", false],
    ["12", "12", true],
    ["0", "5", false],
    ["", "5", false],
    ["h5", "5", false],
    ["1.9", "1", true],
  ])("%j and %j valid: %s", (elevated, overdue, expected) => {
    expect(isValidThresholds(parseWholeHours(elevated), parseWholeHours(overdue))).toBe(expected);
  });

  it("reads the leading digits as whole hours", () => {
    expect(parseWholeHours("24h")).toBe(24);
    expect(parseWholeHours(" 36 hours")).toBe(36);
  });
});
