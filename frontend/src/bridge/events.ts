import { hostBridge } from "./host";

/**
 * Events the host broadcasts to the page; every payload is null but that of
 * "color-scheme-changed" ({ scheme: "light" | "dark" }: the desktop's
 * preference changed) and that of "open-pull-request" ({ key }: the id of the
 * pull request a clicked desktop notification names; "open-your-move" is the
 * click on one that names several). The core's
 * background cycle tells what it changed, so the page reads that again:
 * "sync-status-changed" (a sync started, moved on or ended, or the AI or
 * review progress changed), "board-changed" (a sync wrote new data),
 * "ai-updated" (the AI pass wrote a dashboard, turns or briefs) and
 * "review-finished" (an automatic code review ended). "tray-open-settings"
 * asks for the Settings screen.
 */
export type HostEvent =
  | "sync-status-changed"
  | "board-changed"
  | "ai-updated"
  | "review-finished"
  | "tray-open-settings"
  | "color-scheme-changed"
  | "open-pull-request"
  | "open-your-move";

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
