import { z } from "zod";
import { invoke } from "./invoke";

// Commands that only act answer null.
const nothing = z.null();

/** Log levels of the host's log: 1 trace, 2 debug, 3 info, 4 warn, 5 error. */
export const LogLevel = {
  Trace: 1,
  Debug: 2,
  Info: 3,
  Warn: 4,
  Error: 5,
} as const;
export type LogLevel = (typeof LogLevel)[keyof typeof LogLevel];

/** Opens an http, https, mailto or tel address in the user's default application. */
export function openUrl(url: string): Promise<null> {
  return invoke("open_url", { url }, nothing);
}

/** Whether the app starts with the user's desktop session. */
export async function autostartIsEnabled(): Promise<boolean> {
  // Checked in every build: a wrong answer here would flip a switch the user sees.
  const enabled = await invoke("autostart_is_enabled", {}, z.unknown());
  if (typeof enabled !== "boolean") {
    throw new Error("The desktop app reported an unreadable autostart state.");
  }
  return enabled;
}

export function enableAutostart(): Promise<null> {
  return invoke("autostart_enable", {}, nothing);
}

export function disableAutostart(): Promise<null> {
  return invoke("autostart_disable", {}, nothing);
}

/** Writes one record to the host's log; `location` names the caller in the record's target. */
export function log(level: LogLevel, message: string, location?: string): Promise<null> {
  return invoke("log", location === undefined ? { level, message } : { level, message, location }, nothing);
}
