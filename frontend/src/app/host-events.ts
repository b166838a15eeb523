import { useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { useEffect } from "react";
import { listen, unlisten, type HostEvent } from "../bridge/events";
import { preferencesQuery } from "../bridge/preferences";
import { queryKeys } from "../bridge/query-keys";
import { forgetFinishedRegenerations } from "../features/ai/dashboard-regeneration";
import { refreshAfterBoardChange } from "../features/sync/sync-action";
import { notificationDestination } from "./notification-open";

type CoreEvent = Exclude<HostEvent, "tray-open-settings" | "color-scheme-changed" | NotificationEvent>;
type NotificationEvent = "open-pull-request" | "open-your-move";

/**
 * Follows the core's background cycle: each event says what the core
 * changed, and the page reads exactly that again. Returns the function that
 * stops following.
 */
export function followCoreEvents(queryClient: QueryClient): () => void {
  const invalidate = (...keys: (readonly unknown[])[]) =>
    Promise.all(keys.map((queryKey) => queryClient.invalidateQueries({ queryKey })));
  const handlers: Record<CoreEvent, () => void> = {
    "sync-status-changed": () => void invalidate(queryKeys.syncStatus),
    "board-changed": () => void refreshAfterBoardChange(queryClient),
    "ai-updated": () => {
      forgetFinishedRegenerations(queryClient);
      // Turn verdicts reach the board and the detail's item, which is built like it.
      void invalidate(queryKeys.aiDashboardAll, queryKeys.aiPrBriefAll, queryKeys.boardAll, queryKeys.pullRequestAll);
    },
    "review-finished": () => void invalidate(queryKeys.aiReviewsAll),
  };
  const ids = Object.entries(handlers).map(([event, handler]) => listen(event as CoreEvent, handler));
  return () => {
    for (const id of ids) unlisten(id);
  };
}

/**
 * Started once by the root frame: follows the core's events, opens Settings
 * when the tray asks, and opens what a clicked desktop notification shows.
 */
export function useHostEvents(): void {
  const queryClient = useQueryClient();
  const navigate = useNavigate();
  useEffect(() => followCoreEvents(queryClient), [queryClient]);
  useEffect(() => {
    const id = listen("tray-open-settings", () => {
      void navigate({ to: "/settings" });
    });
    return () => {
      unlisten(id);
    };
  }, [navigate]);
  useEffect(() => {
    const open = (event: NotificationEvent) => async (payload: unknown) => {
      // The stored switch decides, so the cached record is enough once read.
      const preferences = await queryClient.query({ ...preferencesQuery, staleTime: "static" });
      const destination = notificationDestination(event, payload, preferences.previews);
      if (destination !== undefined) await navigate(destination);
    };
    const ids = (["open-pull-request", "open-your-move"] as const).map((event) =>
      listen(event, (payload) => {
        open(event)(payload).catch((failure: unknown) => {
          console.warn("could not open what the notification shows", failure);
        });
      }),
    );
    return () => {
      for (const id of ids) unlisten(id);
    };
  }, [navigate, queryClient]);
}
