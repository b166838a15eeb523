import type { z } from "zod";
import { hostBridge } from "./host";
import { checkResult, checksResults } from "./result-shape";

/** Raised when a native command is called from a page that does not run inside the host. */
export class OutsideHostError extends Error {
  constructor(command: string) {
    super(`The command "${command}" is only available in the Quorvane desktop app.`);
    this.name = "OutsideHostError";
  }
}

/**
 * Calls a native command or data-service operation by name with its named arguments,
 * and reads the result as `schema` describes it. In development and tests a result
 * of another shape rejects with a `ResultShapeError` naming the operation and the
 * bad member; see `checksResults` for production. A rejection from the host is
 * always an Error whose message is the host's sentence, so screens can show it as
 * it stands.
 */
export async function invoke<S extends z.ZodType>(
  name: string,
  args: Record<string, unknown>,
  schema: S,
): Promise<z.infer<S>> {
  const bridge = hostBridge();
  if (bridge === undefined) {
    throw new OutsideHostError(name);
  }
  let result: unknown;
  try {
    result = await bridge.invoke(name, args);
  } catch (failure) {
    throw asError(failure);
  }
  return checksResults() ? checkResult(name, schema, result) : (result as z.infer<S>);
}

// A host that rejects with a bare string (or anything else) still yields an Error,
// so callers can rely on `.message` being the sentence.
function asError(failure: unknown): Error {
  if (failure instanceof Error) {
    return failure;
  }
  if (typeof failure === "string") {
    return new Error(failure);
  }
  return new Error(String(failure));
}
