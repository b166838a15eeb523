/** The core's refusal of a save that names no repository. */
export const noRepositoriesMessage = "At least one GitHub repository is required.";

/**
 * Whether a save's or a sync's failure belongs beside the repositories field:
 * no repository given, or GitHub answering a repository's own address with
 * "not found" (also its answer for a private repository the token cannot see)
 * or "forbidden" (not a rate limit), or GraphQL not resolving a repository.
 */
export function isRepositoryFailure(message: string): boolean {
  if (message === noRepositoriesMessage) return true;
  if (/^GitHub answered GET \/repos\/[^/\s]+\/[^/\s]+(\/\S*)? with status (404|403)\b/.test(message))
    return !/rate limit/i.test(message);
  return /could not resolve to a repository/i.test(message);
}
