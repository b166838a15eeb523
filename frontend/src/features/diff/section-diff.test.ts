import { describe, expect, it } from "vitest";
import { sectionDiff } from "./section-diff";

const section = (first: number) => `--- a.cpp\n+++ a.cpp\n@@ -${String(first)},2 +${String(first)},2 @@\n int x;\n-int y;\n+long y;\n`;

describe("section diff", () => {
  it("keys a section's colours by its text: the same lines share them, other lines never do", () => {
    const drawn = sectionDiff(section(10));
    expect(drawn.name).toBe("a.cpp");
    expect(drawn.cacheKey).toBeDefined();
    // Scrolled away and back: parsed again, the same key finds the colours kept for it.
    expect(sectionDiff(section(10)).cacheKey).toBe(drawn.cacheKey);
    expect(sectionDiff(section(70)).cacheKey).not.toBe(drawn.cacheKey);
  });

  it("refuses a text that is not one file's patch", () => {
    expect(() => sectionDiff("")).toThrow("A diff section must hold exactly one file's patch.");
    expect(() => sectionDiff(`${section(1)}--- b.cpp\n+++ b.cpp\n@@ -1 +1 @@\n-a\n+b\n`)).toThrow();
  });
});
