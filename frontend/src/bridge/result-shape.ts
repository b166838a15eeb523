import { z } from "zod";

// The page runs under a content-security policy without eval; zod would
// otherwise probe `new Function` and trip a policy report on first use.
z.config({ jitless: true });

/**
 * Raised when an operation's result does not have the shape its schema names:
 * the message names the operation and the path of each bad member, so a failing
 * test points at the member that drifted.
 */
export class ResultShapeError extends Error {
  readonly operation: string;
  readonly paths: string[];

  constructor(operation: string, issues: readonly z.core.$ZodIssue[]) {
    const paths = issues.map((issue) => memberPath(issue.path));
    const listed = issues
      .slice(0, shownIssueLimit)
      .map((issue, index) => `\`${paths[index] ?? "(result)"}\` (${issue.message})`)
      .join(", ");
    const more = issues.length > shownIssueLimit ? ` (and ${String(issues.length - shownIssueLimit)} more)` : "";
    super(`The result of "${operation}" has an unexpected shape at ${listed}${more}.`);
    this.name = "ResultShapeError";
    this.operation = operation;
    this.paths = paths;
  }
}

const shownIssueLimit = 5;

/** `items[3].sinceLastReview.commits[0].id`; the empty path is the result itself. */
export function memberPath(path: readonly PropertyKey[]): string {
  let text = "";
  for (const key of path) {
    if (typeof key === "number") text += `[${String(key)}]`;
    else text += text === "" ? String(key) : `.${String(key)}`;
  }
  return text === "" ? "(result)" : text;
}

/**
 * Checks `value` against `schema` and returns it unchanged, typed. Schemas here
 * never transform: the value the caller gets is exactly what the host sent, so a
 * digest read from one operation goes back to another member for member.
 */
export function checkResult<S extends z.ZodType>(operation: string, schema: S, value: unknown): z.infer<S> {
  const parsed = schema.safeParse(value);
  if (!parsed.success) throw new ResultShapeError(operation, parsed.error.issues);
  return value as z.infer<S>;
}

/**
 * Whether results are checked on their way in: always in development and in
 * tests, where a drifted member must fail loudly. A production build skips the
 * check: without eval, checking a 250-card board takes several milliseconds, a
 * cost paid on every board read, and the contract test already holds these
 * schemas to what the core writes.
 */
export function checksResults(): boolean {
  return import.meta.env.DEV || import.meta.env.MODE === "test";
}

/** A member the core leaves out when it has no value (never sent as null). */
export const absentOr = z.exactOptional;
