export { isInsideHost, hostVersion } from "./host";
export type { HostBridge, HostMarker } from "./host";
export { invoke, OutsideHostError } from "./invoke";
export { listen, unlisten } from "./events";
export type { HostEvent } from "./events";
export * from "./commands";
