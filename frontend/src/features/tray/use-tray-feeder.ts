import { useQuery } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { useEffect, useMemo } from "react";
import { boardQuery } from "../../bridge/board";
import { setBackgroundMode, setTrayReviewItems, setTrayStatus, type TrayReviewItem } from "../../bridge/commands";
import { listen, unlisten } from "../../bridge/events";
import { isInsideHost } from "../../bridge/host";
import { useBoardFilterQuery, useRunInBackground } from "../../state/local-stores";
import { trayStatusText } from "../sync/sync-text";
import { useSyncStatus } from "../sync/use-sync";

/**
 * Keeps the host's tray in step with the page: the status line, the user's
 * own moves (at most five) and the background flag, each sent when it
 * changes; and opens Settings when the tray asks. Does nothing outside the host.
 */
export function useTrayFeeder(): void {
  const inside = isInsideHost();
  const navigate = useNavigate();
  const { isSyncing, lastSyncedAt, lastFailure } = useSyncStatus();
  const [runInBackground] = useRunInBackground();
  const [query] = useBoardFilterQuery();
  const board = useQuery({ ...boardQuery(query), enabled: inside });

  const statusText = trayStatusText({ isSyncing, lastSyncedAt, lastFailure });
  useEffect(() => {
    if (!inside) return;
    setTrayStatus(statusText).catch((failure: unknown) => {
      console.warn("could not update tray status", failure);
    });
  }, [inside, statusText]);

  // Compared as text, so a refetch that brings the same queue sends nothing.
  const queueText = useMemo(() => {
    const queue = board.data?.trayQueue;
    if (queue === undefined) return undefined;
    const items: TrayReviewItem[] = queue.map(({ repository, number, title, url }) => ({ repository, number, title, url }));
    return JSON.stringify(items);
  }, [board.data]);

  useEffect(() => {
    if (!inside || queueText === undefined) return;
    setTrayReviewItems(JSON.parse(queueText) as TrayReviewItem[]).catch((failure: unknown) => {
      console.warn("could not update tray review items", failure);
    });
  }, [inside, queueText]);

  useEffect(() => {
    if (!inside) return;
    setBackgroundMode(runInBackground).catch((failure: unknown) => {
      console.warn("could not apply background mode", failure);
    });
  }, [inside, runInBackground]);

  useEffect(() => {
    const id = listen("tray-open-settings", () => {
      void navigate({ to: "/settings" });
    });
    return () => {
      unlisten(id);
    };
  }, [navigate]);
}
