/** What the native host injects before any page script runs. */
export interface HostMarker {
  version: string;
}

/**
 * The host's side of the bridge. `invoke` resolves with the command's JSON result
 * or rejects with an Error whose message is the one sentence to show; `listen`
 * registers a handler for a host event and returns the id `unlisten` takes.
 */
export interface HostBridge {
  invoke(name: string, args: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): number;
  unlisten(id: number): void;
}

declare global {
  interface Window {
    __QUORVANE_HOST__?: HostMarker;
    __quorvane?: HostBridge;
  }
}

/** True when the page runs inside the Quorvane host rather than a plain browser. */
export function isInsideHost(): boolean {
  return typeof window !== "undefined" && typeof window.__QUORVANE_HOST__ === "object";
}

/** The host's version, or undefined outside the host. */
export function hostVersion(): string | undefined {
  return isInsideHost() ? window.__QUORVANE_HOST__?.version : undefined;
}

/** The bridge object, or undefined outside the host (or if the host failed to provide it). */
export function hostBridge(): HostBridge | undefined {
  return isInsideHost() ? window.__quorvane : undefined;
}
