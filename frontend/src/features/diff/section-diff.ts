import { parsePatchFiles, type FileDiffMetadata } from "@pierre/diffs";

/**
 * A section's patch parsed for the renderer, keyed by its own text. The
 * highlighting workers keep each section's colours under that key, so a
 * section drawn before and scrolled away comes back in colour at once rather
 * than plain first and again when its colours arrive. The text itself is the
 * key: two sections can share it only when they show the same lines.
 *
 * With `linesBefore` (a section after a file's first), the row the renderer
 * draws above the section's first hunk says how many unmodified lines lie
 * between it and the section above, and none is drawn when it continues that
 * section's hunk. Parsed alone, the section would count from the file's first
 * line instead.
 */
export function sectionDiff(patch: string, linesBefore?: number): FileDiffMetadata {
  const parsed = parsePatchFiles(patch, { cacheKeyPrefix: patch });
  const files = parsed.length === 1 ? (parsed[0]?.files ?? []) : [];
  const [file] = files;
  if (files.length !== 1 || file === undefined) throw new Error("A diff section must hold exactly one file's patch.");
  const [first, ...rest] = file.hunks;
  if (linesBefore === undefined || first === undefined) return file;
  return { ...file, hunks: [{ ...first, collapsedBefore: linesBefore }, ...rest] };
}
