import { hostBridge } from "./host";

/** Raised when a native command is called from a page that does not run inside the host. */
export class OutsideHostError extends Error {
  constructor(command: string) {
    super(`The command "${command}" is only available in the Quorvane desktop app.`);
    this.name = "OutsideHostError";
  }
}

/**
 * Calls a native command or data-service operation by name with its named arguments.
 *
 * The result is trusted to have the shape the caller names: the host produces it from
 * the same operation table the caller is written against. A rejection is always an
 * Error whose message is the host's sentence, so screens can show it as it stands.
 */
export async function invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = hostBridge();
  if (bridge === undefined) {
    throw new OutsideHostError(name);
  }
  try {
    return (await bridge.invoke(name, args)) as T;
  } catch (failure) {
    throw asError(failure);
  }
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
