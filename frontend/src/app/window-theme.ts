import { useQueryClient } from "@tanstack/react-query";
import { useEffect } from "react";
import { colorSchemeChangedSchema, desktopColorSchemeQuery, type ColorScheme } from "../bridge/desktop-theme";
import { listen, unlisten } from "../bridge/events";
import { pageStorage } from "../bridge/preferences";
import { useWindowColorScheme } from "../state/color-scheme";

/**
 * Switches the document's tokens: the dark set hangs off the root's "dark"
 * class, and `color-scheme` gives native controls and scroll bars the same
 * look.
 */
export function applyColorScheme(root: HTMLElement, scheme: ColorScheme): void {
  root.classList.toggle("dark", scheme === "dark");
  root.style.colorScheme = scheme;
}

const drawnSchemeKey = "quorvane:drawn-color-scheme";

/**
 * Before the first render: the scheme the window was last drawn in, so a
 * window that opens on a dark desktop is dark from its first frame, before
 * the store and the desktop have answered.
 */
export function applyRememberedColorScheme(root: HTMLElement, storage: Pick<Storage, "getItem"> | undefined): void {
  const remembered = storage?.getItem(drawnSchemeKey);
  if (remembered === "dark" || remembered === "light") applyColorScheme(root, remembered);
}

function rememberColorScheme(scheme: ColorScheme): void {
  try {
    pageStorage()?.setItem(drawnSchemeKey, scheme);
  } catch {
    // Storage full or refused: the next window starts light, as before.
  }
}

/**
 * Started once by the root frame: keeps the document in the chosen theme,
 * following the desktop's preference live while the choice is "system".
 */
export function useWindowTheme(): void {
  const queryClient = useQueryClient();
  const scheme = useWindowColorScheme();
  useEffect(() => {
    const id = listen("color-scheme-changed", (payload) => {
      const change = colorSchemeChangedSchema.safeParse(payload);
      if (!change.success) return;
      // An older read still on its way must not overwrite the newer event.
      void queryClient.cancelQueries({ queryKey: desktopColorSchemeQuery.queryKey });
      queryClient.setQueryData(desktopColorSchemeQuery.queryKey, change.data.scheme);
    });
    return () => {
      unlisten(id);
    };
  }, [queryClient]);
  useEffect(() => {
    if (scheme === undefined) return;
    applyColorScheme(document.documentElement, scheme);
    rememberColorScheme(scheme);
  }, [scheme]);
}
