import { createMemoryHistory } from "@tanstack/react-router";
import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import type { ThemeChoice } from "../bridge/preferences";
import { boardItem, digestItem, emptyDigest } from "../features/board/test-fixtures";
import { createAppRouter } from "../routes/router";
import { installFakeHost } from "../test/fake-host";
import { App } from "./app";
import { createQueryClient } from "./query-client";
import { applyRememberedColorScheme } from "./window-theme";

const root = () => document.documentElement;
const drawnScheme = () => ({ dark: root().classList.contains("dark"), colorScheme: root().style.colorScheme });
const dark = { dark: true, colorScheme: "dark" };
const light = { dark: false, colorScheme: "light" };

/** Sends a host event, then lets the query cache tell its subscribers (it batches them into the next task). */
async function desktopSays(host: ReturnType<typeof installFakeHost>, payload: unknown) {
  await act(async () => {
    host.dispatch("color-scheme-changed", payload);
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

/** The whole app at "/settings" on a host whose desktop prefers `desktop`. */
function startApp(desktop: unknown, theme: ThemeChoice = "system") {
  const host = installFakeHost({ preferences: { theme } });
  const answers: Record<string, unknown> = {
    desktop_color_scheme: desktop,
    getDesktopOnboardingState: { version: 1, completedAt: "2026-03-01T10:00:00.000Z" },
    getDesktopGithubSettingsStatus: { repositories: ["acme/api"], tokenConfigured: true, storage: "stronghold" },
    getDesktopAttentionSettings: { elevatedAfterHours: 24, overdueAfterHours: 72 },
    getDesktopAiSettings: { enabled: false, provider: "codex", model: "m", apiKeyConfigured: false },
    getDesktopSyncStatus: { syncing: false },
    getDesktopBoard: { items: [boardItem("pr-1")], digest: emptyDigest([digestItem("pr-1")]), trayQueue: [] },
  };
  host.invoke.mockImplementation((name: string) => Promise.resolve(name in answers ? answers[name] : null));
  const router = createAppRouter(createMemoryHistory({ initialEntries: ["/settings"] }));
  render(<App router={router} queryClient={createQueryClient()} />);
  return host;
}

describe("the window's theme", () => {
  afterEach(() => {
    root().classList.remove("dark");
    root().style.colorScheme = "";
    window.localStorage.clear();
  });

  it("opens in the scheme it was last drawn in and draws nothing else until the store and the desktop have answered", async () => {
    window.localStorage.setItem("quorvane:drawn-color-scheme", "dark");
    applyRememberedColorScheme(root(), window.localStorage);
    expect(drawnScheme()).toEqual(dark);

    let answer: ((scheme: string) => void) | undefined;
    const host = installFakeHost({ preferences: { theme: "system" } });
    host.invoke.mockImplementation((name: string) =>
      name === "desktop_color_scheme"
        ? new Promise((resolve) => {
            answer = resolve;
          })
        : Promise.resolve(null),
    );
    render(<App router={createAppRouter(createMemoryHistory({ initialEntries: ["/settings"] }))} queryClient={createQueryClient()} />);
    await waitFor(() => {
      expect(answer).toBeDefined();
    });
    // The stored choice is in, the desktop has not answered: still the remembered scheme.
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(drawnScheme()).toEqual(dark);

    await act(async () => {
      answer?.("light");
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    await waitFor(() => {
      expect(drawnScheme()).toEqual(light);
    });
    expect(window.localStorage.getItem("quorvane:drawn-color-scheme")).toBe("light");
  });

  it("ignores a remembered scheme it does not know", () => {
    window.localStorage.setItem("quorvane:drawn-color-scheme", "dim");
    applyRememberedColorScheme(root(), window.localStorage);
    expect(drawnScheme()).toEqual({ dark: false, colorScheme: "" });
  });

  it("follows the desktop live under System, and a chosen theme holds whatever the desktop says", async () => {
    const host = startApp("dark");
    await waitFor(() => {
      expect(drawnScheme()).toEqual(dark);
    });

    await desktopSays(host, { scheme: "light" });
    expect(drawnScheme()).toEqual(light);
    // A payload the page cannot read changes nothing.
    await desktopSays(host, { scheme: "dim" });
    await desktopSays(host, null);
    expect(drawnScheme()).toEqual(light);

    const user = userEvent.setup();
    await user.click(await screen.findByRole("radio", { name: "Dark" }));
    expect(drawnScheme()).toEqual(dark);
    expect(host.invoke).toHaveBeenCalledWith("saveDesktopPreferences", { theme: "dark" });
    expect(host.preferences().theme).toBe("dark");
    await desktopSays(host, { scheme: "light" });
    expect(drawnScheme()).toEqual(dark);

    await user.click(screen.getByRole("radio", { name: "Light" }));
    expect(drawnScheme()).toEqual(light);
    await desktopSays(host, { scheme: "dark" });
    expect(drawnScheme()).toEqual(light);

    // Back to System: the desktop's latest preference, not the one at start.
    await user.click(screen.getByRole("radio", { name: "System" }));
    expect(drawnScheme()).toEqual(dark);
    expect(screen.getByRole("radio", { name: "System" })).toBeChecked();
  });

  it.each([
    { stored: "light", desktop: "dark", drawn: light },
    { stored: "dark", desktop: "light", drawn: dark },
    { stored: "system", desktop: "dark", drawn: dark },
    // A host that cannot tell leaves the light set on.
    { stored: "system", desktop: "unknown", drawn: light },
    { stored: "system", desktop: undefined, drawn: light },
  ] as const)("starts in the stored choice $stored on a desktop answering $desktop", async ({ stored, desktop, drawn }) => {
    startApp(desktop, stored);
    const choice = await screen.findByRole("radio", { name: { system: "System", light: "Light", dark: "Dark" }[stored] });
    await waitFor(() => {
      expect(choice).toBeChecked();
      expect(drawnScheme()).toEqual(drawn);
    });
  });
});
