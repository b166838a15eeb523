import { describe, expect, it } from "vitest";
import { labelChipColors, labelTooltip } from "./label-chip";

describe("label chip colours", () => {
  it.each([
    ["ffffff", "#ffffff", "#24292f"],
    ["#FBCA04", "#fbca04", "#24292f"],
    ["0052cc", "#0052cc", "#ffffff"],
    ["#000080", "#000080", "#ffffff"],
  ])("%s has background %s and text %s", (color, background, text) => {
    expect(labelChipColors(color)).toEqual({ background, border: background, text });
  });

  it.each([undefined, "", "fff", "#ggg000", "ff00ff00", "red"])("%j is muted", (color) => {
    expect(labelChipColors(color)).toBeUndefined();
  });

  it("names the label and its description in the tooltip", () => {
    expect(labelTooltip({ name: "bug", description: "Something is broken" })).toBe("bug: Something is broken");
    expect(labelTooltip({ name: "bug", description: "  " })).toBe("bug");
    expect(labelTooltip({ name: "bug" })).toBe("bug");
  });
});
