import { hostBridge } from "./host";

/** Events the host broadcasts to the page; every payload is null. */
export type HostEvent = "background-sync-tick" | "tray-sync-now" | "tray-open-settings";

// Returned outside the host, where nothing is registered; unlisten ignores it there.
const detachedListenerId = 0;

/**
 * Registers `handler` for a host event and returns the id to pass to `unlisten`.
 * Outside the host no event ever arrives, so nothing is registered.
 */
export function listen(event: HostEvent, handler: (payload: unknown) => void): number {
  const bridge = hostBridge();
  return bridge === undefined ? detachedListenerId : bridge.listen(event, handler);
}

/** Removes a handler registered by `listen`. */
export function unlisten(id: number): void {
  hostBridge()?.unlisten(id);
}
