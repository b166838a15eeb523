import { invoke } from "./invoke";

/** One pull request as the tray menu lists it. */
export interface TrayReviewItem {
  repository: string;
  number: number;
  title: string;
  url: string;
}

/** Log levels of the host's log: 1 trace, 2 debug, 3 info, 4 warn, 5 error. */
export const LogLevel = {
  Trace: 1,
  Debug: 2,
  Info: 3,
  Warn: 4,
  Error: 5,
} as const;
export type LogLevel = (typeof LogLevel)[keyof typeof LogLevel];

/** Sets the status line shown in the tray menu. */
export function setTrayStatus(status: string): Promise<null> {
  return invoke<null>("set_tray_status", { status });
}

/** Replaces the pull requests listed in the tray menu. */
export function setTrayReviewItems(items: readonly TrayReviewItem[]): Promise<null> {
  return invoke<null>("set_tray_review_items", { items });
}

/** Whether closing the main window keeps the app running in the tray. */
export function setBackgroundMode(enabled: boolean): Promise<null> {
  return invoke<null>("set_background_mode", { enabled });
}

/** Opens an http, https, mailto or tel address in the user's default application. */
export function openUrl(url: string): Promise<null> {
  return invoke<null>("open_url", { url });
}

/** Whether the app starts with the user's desktop session. */
export async function autostartIsEnabled(): Promise<boolean> {
  const enabled = await invoke<unknown>("autostart_is_enabled");
  if (typeof enabled !== "boolean") {
    throw new Error("The desktop app reported an unreadable autostart state.");
  }
  return enabled;
}

export function enableAutostart(): Promise<null> {
  return invoke<null>("autostart_enable");
}

export function disableAutostart(): Promise<null> {
  return invoke<null>("autostart_disable");
}

/** Writes one record to the host's log; `location` names the caller in the record's target. */
export function log(level: LogLevel, message: string, location?: string): Promise<null> {
  return invoke<null>("log", location === undefined ? { level, message } : { level, message, location });
}
