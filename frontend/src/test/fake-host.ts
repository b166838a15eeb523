import { vi } from "vitest";
import type { HostEvent } from "../bridge/events";
import type { HostBridge } from "../bridge/host";
import type { DesktopPreferences, PreferencesChange } from "../bridge/preferences";
import { noPreviewFeatures, normalisePreviewFeatures } from "../state/preferences";

export interface FakeHostOptions {
  /** The preferences the fake core holds at start; by default none stored, already handed over. */
  preferences?: Partial<DesktopPreferences>;
}

/**
 * Installs a host bridge made of mocks on window, as the native host would
 * before page scripts run. `invoke` answers null unless a test says otherwise;
 * the preference operations a test leaves unanswered (null) are played by a
 * small store of the fake core, as the real one would answer them. `dispatch`
 * sends a host event to the page's listeners.
 */
export function installFakeHost(options: FakeHostOptions = {}) {
  let preferences: DesktopPreferences = {
    boardFilterQuery: "",
    runInBackground: true,
    notifyWhenMyMove: true,
    previews: noPreviewFeatures,
    handedOver: true,
    theme: "system",
    ...options.preferences,
  };
  const apply = (change: PreferencesChange) => {
    preferences = {
      ...preferences,
      ...(change.boardFilterQuery === undefined ? {} : { boardFilterQuery: change.boardFilterQuery.trim() }),
      ...(change.runInBackground === undefined ? {} : { runInBackground: change.runInBackground }),
      ...(change.notifyWhenMyMove === undefined ? {} : { notifyWhenMyMove: change.notifyWhenMyMove }),
      ...(change.previews === undefined ? {} : { previews: normalisePreviewFeatures(change.previews) }),
      ...(change.theme === undefined ? {} : { theme: change.theme }),
    };
  };
  const preferenceOperations: Record<string, (args: PreferencesChange) => DesktopPreferences> = {
    getDesktopPreferences: () => preferences,
    saveDesktopPreferences: (change) => {
      apply(change);
      return preferences;
    },
    handOverDesktopPreferences: (found) => {
      if (!preferences.handedOver) apply(found);
      preferences = { ...preferences, handedOver: true };
      return preferences;
    },
  };

  const listeners = new Map<number, { event: string; handler: (payload: unknown) => void }>();
  let nextListenerId = 1;
  const bridge = {
    invoke: vi.fn<HostBridge["invoke"]>().mockResolvedValue(null),
    listen: vi.fn<HostBridge["listen"]>((event, handler) => {
      const id = nextListenerId++;
      listeners.set(id, { event, handler });
      return id;
    }),
    unlisten: vi.fn<HostBridge["unlisten"]>((id) => {
      listeners.delete(id);
    }),
  };
  window.__QUORVANE_HOST__ = { version: "0.1.0" };
  window.__quorvane = {
    async invoke(name, args) {
      const answer = await bridge.invoke(name, args);
      const played = preferenceOperations[name];
      return answer === null && played !== undefined ? played(args) : answer;
    },
    listen: bridge.listen,
    unlisten: bridge.unlisten,
  };
  return {
    ...bridge,
    /** The preferences the fake core holds now. */
    preferences: () => preferences,
    /** Sends `event` to every listener of it, as the host's events arrive: one at a time. */
    dispatch(event: HostEvent, payload: unknown = null) {
      for (const { event: name, handler } of [...listeners.values()]) if (name === event) handler(payload);
    },
    /** The events some part of the page listens to now. */
    listenedEvents: () => [...new Set([...listeners.values()].map(({ event }) => event))].sort(),
  };
}
