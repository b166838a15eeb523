import { useNavigate, useSearch } from "@tanstack/react-router";
import { useEffect, useRef } from "react";
import type { DesktopBoard } from "../../bridge/board";

/**
 * What the dashboard's address may ask it to show when it opens: one
 * pull request's card (`focus`, its id) or the "Your move" tab. A desktop
 * notification opens the window this way.
 */
export interface DashboardSearch {
  focus?: string;
  tab?: "your-move";
}

/** The dashboard's search parameters, anything else dropped. */
export function validateDashboardSearch(search: Record<string, unknown>): DashboardSearch {
  const valid: DashboardSearch = {};
  if (typeof search.focus === "string" && search.focus !== "") valid.focus = search.focus;
  if (search.tab === "your-move") valid.tab = "your-move";
  return valid;
}

export type OpenRequest = { kind: "pull-request"; pullRequestId: string } | { kind: "your-move" };

/**
 * Carries out what the address asks (see DashboardSearch) once the board can
 * show it: a card once the board lists it, so a request that arrives before
 * the board read of the sync that brought the pull request waits for it.
 * Then the request leaves the address, so asking again works again.
 */
export function useOpenRequest(board: DesktopBoard, open: (request: OpenRequest) => void): void {
  const search = validateDashboardSearch(useSearch({ strict: false }));
  const navigate = useNavigate();
  const latestOpen = useRef(open);
  useEffect(() => {
    latestOpen.current = open;
  });
  const focus = search.focus;
  const yourMove = focus === undefined && search.tab === "your-move";
  const ready = yourMove || (focus !== undefined && board.digest.items.some((entry) => entry.id === focus));
  useEffect(() => {
    if (!ready) return;
    latestOpen.current(focus === undefined ? { kind: "your-move" } : { kind: "pull-request", pullRequestId: focus });
    void navigate({ to: "/", search: {}, replace: true });
  }, [ready, focus, navigate]);
}
