/// <reference types="node" />
/**
 * Every colour a screen names must switch with the theme: a palette step the
 * dark set does not redefine, a fixed white or black, or a colour written as
 * a literal would stay the same on a dark window.
 */
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";

const sourceRoot = __dirname;
const darkPalette = readFileSync(join(sourceRoot, "dark-palette.css"), "utf8");
const tokens = readFileSync(join(sourceRoot, "index.css"), "utf8");

function sourceFiles(directory: string): string[] {
  return readdirSync(directory, { withFileTypes: true }).flatMap((entry) => {
    const path = join(directory, entry.name);
    if (entry.isDirectory()) return entry.name === "test" ? [] : sourceFiles(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

const files = sourceFiles(sourceRoot).map((path) => ({ name: relative(sourceRoot, path), text: readFileSync(path, "utf8") }));
const colourUtility =
  /\b(?:bg|text|border(?:-[trblxy])?|ring|ring-offset|outline|fill|stroke|divide|placeholder|decoration|accent|caret|from|via|to|shadow)-([a-z]+)(?:-(\d{2,3}))?(?:\/\d+)?\b/g;
const hues = new Set(["slate", "gray", "zinc", "neutral", "stone", "red", "orange", "amber", "yellow", "lime", "green", "emerald", "teal", "cyan", "sky", "blue", "indigo", "violet", "purple", "fuchsia", "pink", "rose"]);

// GitHub's label colours are the labels' own; the chip picks a readable text for each.
const literalColoursAllowed = new Set(["features/board/label-chip.ts"]);

describe("theme tokens", () => {
  it("name only palette steps the dark set redefines, and no fixed white or black", () => {
    const strays: string[] = [];
    const seen = new Set<string>();
    for (const { name, text } of files) {
      for (const [utility, hue, step] of text.matchAll(colourUtility)) {
        seen.add(utility);
        if (hue === "white" || hue === "black") strays.push(`${name}: ${utility}`);
        if (hue === undefined || !hues.has(hue) || step === undefined) continue;
        if (!darkPalette.includes(`--color-${hue}-${step}:`)) strays.push(`${name}: ${utility}`);
      }
    }
    expect(strays).toEqual([]);
    // The scan reads the screens' classes at all.
    expect(seen).toContain("text-neutral-500");
    expect(seen).toContain("bg-rose-50");
  });

  it("write no colour as a literal outside the token files", () => {
    const literal = /#[0-9a-f]{3,8}\b|\b(?:rgba?|hsla?|oklch|oklab|lab|lch)\(|\[(?:#|color:)/gi;
    const strays = files
      .filter(({ name }) => !literalColoursAllowed.has(name))
      .flatMap(({ name, text }) => [...text.matchAll(literal)].map(([match]) => `${name}: ${match}`))
      // A pull request number in sample text ("#482") is not a colour.
      .filter((stray) => !/#\d{1,5}$/.test(stray));
    expect(strays).toEqual([]);
  });

  it("give every token of the light set a dark value", () => {
    const declared = (block: string) => new Set([...block.matchAll(/^\s*(--[a-z-]+):/gm)].map((match) => match[1] ?? ""));
    const [, light = ""] = /:root \{([^}]*)\}/.exec(tokens) ?? [];
    const [, dark = ""] = /\.dark \{([^}]*)\}/.exec(tokens) ?? [];
    const darkNames = new Set([...declared(dark), ...declared(darkPalette)]);
    // Kept on purpose in both themes: the radius, solid fills under white text, and the backdrop.
    const same = new Set(["--radius", "--accent", "--accent-hover", "--danger", "--danger-hover", "--on-fill", "--backdrop"]);
    const missing = [...declared(light)].filter((name) => !same.has(name) && !darkNames.has(name));
    expect(missing).toEqual([]);
  });
});
