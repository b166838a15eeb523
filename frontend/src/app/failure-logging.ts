import { log, LogLevel } from "../bridge/commands";
import { isInsideHost } from "../bridge/host";

/** A failure's details as one text: an error's name, message and stack; a text as it is. */
export function failureDetails(value: unknown): string {
  if (value instanceof Error) {
    return [value.name, value.message, value.stack ?? ""].filter((part) => part !== "").join("\n");
  }
  if (typeof value === "string") return value;
  if (value === null) return "null";
  if (value === undefined) return "undefined";
  return Object.prototype.toString.call(value);
}

/** Where the report comes from: the first stack frame outside this file. */
function callerLocation(): string | undefined {
  const frames = (new Error().stack ?? "").split("\n").map((line) => line.trim());
  const frame = frames.find((line) => /\d+:\d+\)?$/.test(line) && !line.includes("failure-logging"));
  return frame?.replace(/^at\s+/, "").replace(/^[^@]*@/, "");
}

function report(message: string): void {
  if (!isInsideHost()) return;
  // Logging a failure must never become a failure of its own.
  log(LogLevel.Error, message, callerLocation()).catch(() => undefined);
}

let installed = false;

/** Sends uncaught errors and unhandled rejections to the host's log; installs itself once. */
export function installFailureLogging(): void {
  if (installed) return;
  installed = true;
  window.addEventListener("error", (event) => {
    report(`renderer error: ${failureDetails(event.error ?? event.message)}`);
  });
  window.addEventListener("unhandledrejection", (event) => {
    report(`unhandled promise rejection: ${failureDetails(event.reason)}`);
  });
}
