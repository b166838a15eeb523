import type { ColorScheme } from "../../bridge/desktop-theme";

// Long lines wrap rather than scroll sideways: WebKit lays out the renderer's
// scrolling split view (subgrids kept level by measuring every annotation) four
// to six times slower than the wrapped one, and a file's first layout is what
// the reader waits for.
const baseOptions = { diffStyle: "split", overflow: "wrap" } as const;

// The "N unmodified lines" row between two hunks. The renderer writes its words
// into the narrow line-number column of the split view, where they are cut to
// their first character; shown in the old side's code column instead, they
// read in full, and the number column keeps the bar without them.
const separatorCSS = `
[data-deletions] [data-content] [data-separator=line-info] [data-separator-wrapper] { display: flex; }
[data-deletions] [data-gutter] [data-separator=line-info] [data-unmodified-lines] { visibility: hidden; }
`;
// Sections of one file join without the blank band the renderer keeps above
// and below a whole file.
const continuesAbove = "[data-diff] { padding-top: 0; }";
const continuesBelow = "[data-diff] { padding-bottom: 0; }";

type RendererOptions = typeof baseOptions & { disableFileHeader: boolean; unsafeCSS: string; themeType: ColorScheme };

// The renderer picks its colours by the scheme it is told, not the window's
// tokens: without it, it would follow the engine's own preference.
function optionsFor(first: boolean, last: boolean, themeType: ColorScheme): RendererOptions {
  return {
    ...baseOptions,
    themeType,
    // A section after the first continues the file: no header again.
    disableFileHeader: !first,
    unsafeCSS: [separatorCSS, first ? "" : continuesAbove, last ? "" : continuesBelow].join("\n"),
  };
}

// One object per kind of place, so a section drawn again hands the renderer the same options.
function optionsOfScheme(scheme: ColorScheme) {
  return {
    whole: optionsFor(true, true, scheme),
    top: optionsFor(true, false, scheme),
    middle: optionsFor(false, false, scheme),
    bottom: optionsFor(false, true, scheme),
  };
}
const options = { light: optionsOfScheme("light"), dark: optionsOfScheme("dark") };

/** The renderer's options for a section of a file, by where it lies among the file's sections, in the window's scheme. */
export function sectionOptions(first: boolean, last: boolean, scheme: ColorScheme = "light"): RendererOptions {
  const ofScheme = options[scheme];
  if (first) return last ? ofScheme.whole : ofScheme.top;
  return last ? ofScheme.bottom : ofScheme.middle;
}
