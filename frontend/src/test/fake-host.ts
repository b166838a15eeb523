import { vi } from "vitest";
import type { HostBridge } from "../bridge/host";

/** Installs a host bridge made of mocks on window, as the native host would before page scripts run. */
export function installFakeHost() {
  const bridge = {
    invoke: vi.fn<HostBridge["invoke"]>().mockResolvedValue(null),
    listen: vi.fn<HostBridge["listen"]>().mockReturnValue(7),
    unlisten: vi.fn<HostBridge["unlisten"]>(),
  };
  window.__QUORVANE_HOST__ = { version: "0.1.0" };
  window.__quorvane = bridge;
  return bridge;
}
