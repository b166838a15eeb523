import { useQuery } from "@tanstack/react-query";
import { useSyncExternalStore } from "react";
import { desktopColorSchemeQuery, type ColorScheme } from "../bridge/desktop-theme";
import { usePreferencesLoaded, useThemeChoice, type ThemeChoice } from "./preferences";

export type { ColorScheme } from "../bridge/desktop-theme";

/** The scheme the window draws: the user's choice, or the desktop's for "system". */
export function windowColorScheme(choice: ThemeChoice, desktop: ColorScheme): ColorScheme {
  return choice === "system" ? desktop : choice;
}

/**
 * The scheme the window is to draw: what the root frame applies to the
 * document. Undefined until the stored choice and the desktop's answer are
 * both in, so a dark window does not flash light while they load.
 */
export function useWindowColorScheme(): ColorScheme | undefined {
  const [choice] = useThemeChoice();
  const choiceKnown = usePreferencesLoaded();
  const desktopQuery = useQuery(desktopColorSchemeQuery);
  if (!choiceKnown || desktopQuery.isPending) return undefined;
  // A host that cannot tell (or a failed read) leaves the light set on.
  return windowColorScheme(choice, desktopQuery.data ?? "light");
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
