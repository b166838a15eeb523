import type { SyncResult } from "../../bridge/sync";

type SyncSuccessListener = (result: SyncResult) => void;

const listeners = new Set<SyncSuccessListener>();

/**
 * Hears the result of every sync that returned "synced" or "already-fresh".
 * Returns the function that stops listening.
 */
export function subscribeToSyncSuccess(listener: SyncSuccessListener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function notifySyncSuccess(result: SyncResult): void {
  for (const listener of [...listeners]) {
    try {
      listener(result);
    } catch (failure) {
      // One subscriber's fault must not keep the others from hearing of the sync.
      reportError(failure);
    }
  }
}
