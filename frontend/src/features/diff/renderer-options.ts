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

type RendererOptions = typeof baseOptions & { disableFileHeader: boolean; unsafeCSS: string };

function optionsFor(first: boolean, last: boolean): RendererOptions {
  return {
    ...baseOptions,
    // A section after the first continues the file: no header again.
    disableFileHeader: !first,
    unsafeCSS: [separatorCSS, first ? "" : continuesAbove, last ? "" : continuesBelow].join("\n"),
  };
}

// One object per kind of place, so a section drawn again hands the renderer the same options.
const options = {
  whole: optionsFor(true, true),
  top: optionsFor(true, false),
  middle: optionsFor(false, false),
  bottom: optionsFor(false, true),
};

/** The renderer's options for a section of a file, by where it lies among the file's sections. */
export function sectionOptions(first: boolean, last: boolean): RendererOptions {
  if (first) return last ? options.whole : options.top;
  return last ? options.bottom : options.middle;
}
