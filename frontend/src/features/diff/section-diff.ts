import { parsePatchFiles, type FileDiffMetadata } from "@pierre/diffs";

/**
 * A section's patch parsed for the renderer, keyed by its own text. The
 * highlighting workers keep each section's colours under that key, so a
 * section drawn before and scrolled away comes back in colour at once rather
 * than plain first and again when its colours arrive. The text itself is the
 * key: two sections can share it only when they show the same lines.
 */
export function sectionDiff(patch: string): FileDiffMetadata {
  const parsed = parsePatchFiles(patch, { cacheKeyPrefix: patch });
  const files = parsed.length === 1 ? (parsed[0]?.files ?? []) : [];
  const [file] = files;
  if (files.length !== 1 || file === undefined) throw new Error("A diff section must hold exactly one file's patch.");
  return file;
}
