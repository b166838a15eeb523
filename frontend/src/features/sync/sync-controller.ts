import { useEffect } from "react";
import { listen, unlisten } from "../../bridge/events";
import { useBoardFilterQuery } from "../../state/local-stores";
import { syncRequest } from "./sync-action";
import { useSyncAction } from "./use-sync";

export const syncIntervalMs = 300_000;
export const syncSpreadMs = 30_000;

/** One timer period: the base interval plus a fresh random spread, so many clients never sync in step. */
export function nextSyncDelay(random: () => number = Math.random): number {
  return syncIntervalMs + Math.floor(random() * syncSpreadMs);
}

/**
 * Keeps the cache following GitHub: a sync at once, then on a spread timer, on
 * focus, on becoming visible and on the host's tick; forced on the tray's
 * "Sync now". Rebuilt (with an immediate sync) whenever the board filter changes.
 * The engine answers repeated requests cheaply, so triggers may overlap freely.
 */
export function useSyncController(): void {
  const [query] = useBoardFilterQuery();
  const { mutate } = useSyncAction();

  useEffect(() => {
    const start = (force = false) => {
      mutate(syncRequest(query, force));
    };
    let timer: ReturnType<typeof setTimeout> | undefined;
    const arm = () => {
      timer = setTimeout(() => {
        start();
        arm();
      }, nextSyncDelay());
    };
    const onFocus = () => {
      start();
    };
    const onVisibilityChange = () => {
      if (document.visibilityState === "visible") start();
    };

    start();
    arm();
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onVisibilityChange);
    const tick = listen("background-sync-tick", () => {
      start();
    });
    const trayNow = listen("tray-sync-now", () => {
      start(true);
    });
    return () => {
      clearTimeout(timer);
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onVisibilityChange);
      unlisten(tick);
      unlisten(trayNow);
    };
  }, [query, mutate]);
}
