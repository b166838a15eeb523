import { useQueryClient } from "@tanstack/react-query";
import { useEffect } from "react";
import { colorSchemeChangedSchema, desktopColorSchemeQuery, type ColorScheme } from "../bridge/desktop-theme";
import { listen, unlisten } from "../bridge/events";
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
      if (change.success) queryClient.setQueryData(desktopColorSchemeQuery.queryKey, change.data.scheme);
    });
    return () => {
      unlisten(id);
    };
  }, [queryClient]);
  useEffect(() => {
    applyColorScheme(document.documentElement, scheme);
  }, [scheme]);
}
