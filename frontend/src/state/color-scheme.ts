import { useQuery } from "@tanstack/react-query";
import { useSyncExternalStore } from "react";
import { desktopColorSchemeQuery, type ColorScheme } from "../bridge/desktop-theme";
import { useThemeChoice, type ThemeChoice } from "./preferences";

export type { ColorScheme } from "../bridge/desktop-theme";

/** The scheme the window draws: the user's choice, or the desktop's for "system". */
export function windowColorScheme(choice: ThemeChoice, desktop: ColorScheme): ColorScheme {
  return choice === "system" ? desktop : choice;
}

/** The scheme the window is to draw: what the root frame applies to the document. */
export function useWindowColorScheme(): ColorScheme {
  const [choice] = useThemeChoice();
  // A host that cannot tell (or a failed read) leaves the light set on.
  const desktop = useQuery(desktopColorSchemeQuery).data ?? "light";
  return windowColorScheme(choice, desktop);
}

function subscribeToRootClass(onChange: () => void): () => void {
  const observer = new MutationObserver(onChange);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
  return () => {
    observer.disconnect();
  };
}

const drawnScheme = (): ColorScheme => (document.documentElement.classList.contains("dark") ? "dark" : "light");

/**
 * The scheme the document is drawn in now (the root's "dark" class, which the
 * root frame keeps), for parts that pick their own colours, such as the diff
 * renderer. Needs no query client, so such parts render anywhere.
 */
export function useDrawnColorScheme(): ColorScheme {
  return useSyncExternalStore(subscribeToRootClass, drawnScheme, () => "light");
}
