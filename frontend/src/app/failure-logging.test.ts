import { describe, expect, it } from "vitest";
import { failureDetails } from "./failure-logging";

describe("failure details", () => {
  it("joins an error's name, message and stack", () => {
    const error = new TypeError("x is undefined");
    error.stack = "TypeError: x is undefined\n    at render (app.tsx:3:7)";
    expect(failureDetails(error)).toBe("TypeError\nx is undefined\nTypeError: x is undefined\n    at render (app.tsx:3:7)");
  });

  it.each([
    ["a text", "boom", "boom"],
    ["null", null, "null"],
    ["undefined", undefined, "undefined"],
    ["a record", { reason: 1 }, "[object Object]"],
    ["a number", 7, "[object Number]"],
  ])("describes %s", (_case, value, expected) => {
    expect(failureDetails(value)).toBe(expected);
  });
});
