import { queryOptions } from "@tanstack/react-query";
import { z } from "zod";
import { isInsideHost } from "./host";
import { invoke } from "./invoke";
import { queryKeys } from "./query-keys";

export const colorSchemeSchema = z.enum(["light", "dark"]);
/** The desktop's light or dark preference, as the host resolved it. */
export type ColorScheme = z.infer<typeof colorSchemeSchema>;

/** The payload of the host's "color-scheme-changed" event. */
export const colorSchemeChangedSchema = z.object({ scheme: colorSchemeSchema });

/**
 * The desktop's preference now. A plain browser has no desktop to ask, and a
 * host that cannot tell answers light, the look the desktop shows by default.
 */
export async function getDesktopColorScheme(): Promise<ColorScheme> {
  if (!isInsideHost()) return "light";
  return invoke("desktop_color_scheme", {}, colorSchemeSchema);
}

// Read once: every later change arrives as an event that replaces the cached answer.
export const desktopColorSchemeQuery = queryOptions({
  queryKey: queryKeys.desktopColorScheme,
  queryFn: getDesktopColorScheme,
  staleTime: Infinity,
});
