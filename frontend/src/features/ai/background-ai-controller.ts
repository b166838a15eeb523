import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";
import {
  generateDesktopAiDashboard,
  generateDesktopAiPrBrief,
  getDesktopAiFreshness,
} from "../../bridge/ai-dashboard";
import { boardQuery, type BoardDigest } from "../../bridge/board";
import { useBoardFilterQuery, usePreviewFeatures } from "../../state/local-stores";
import { subscribeToSyncSuccess } from "../sync/sync-subscribers";
import { setAiProgress } from "./ai-progress";
import { BackgroundAiRunner } from "./background-ai-runner";
import { useAiActive } from "./use-ai-active";

export const notReadyText = "Background dashboard generation is not ready yet.";
export const noOpenReviewsText = "There are no open reviews to brief right now.";

interface ActiveRunner {
  runner: BackgroundAiRunner;
  readDigest: () => BoardDigest | undefined;
}

let activeRunner: ActiveRunner | null = null;

/**
 * Settings' "Hard regenerate dashboard": a forced dashboard without briefs,
 * through the one runner so it never overlaps a background pass. Refusals are
 * thrown at once; the run reports through the progress value, never by rejecting.
 */
export function regenerateDashboardNow(): Promise<void> {
  if (activeRunner === null) throw new Error(notReadyText);
  const digest = activeRunner.readDigest();
  if (digest === undefined || digest.items.length === 0) throw new Error(noOpenReviewsText);
  return activeRunner.runner.trigger({ forceDashboard: true, includeBriefs: false });
}

/** Started once in the root frame: keeps the AI dashboard and the existing briefs current after each sync. */
export function useBackgroundAiUpdates(): void {
  const queryClient = useQueryClient();
  const activity = useAiActive();
  // Nothing runs before the settings are read, nor after a read that failed.
  const aiActive = activity === "active";
  const [storedQuery] = useBoardFilterQuery();
  const board = useQuery(boardQuery(storedQuery));
  const [preview] = usePreviewFeatures();
  const digest = board.data?.digest;

  const live = useRef({ aiActive, digest, briefs: preview.pullRequestDetail, query: storedQuery });
  useEffect(() => {
    live.current = { aiActive, digest, briefs: preview.pullRequestDetail, query: storedQuery };
  });

  const runner = useRef<BackgroundAiRunner | null>(null);
  useEffect(() => {
    const created = new BackgroundAiRunner({
      readDigest: () => live.current.digest,
      isAiActive: () => live.current.aiActive,
      isBriefPreviewOn: () => live.current.briefs,
      getFreshness: getDesktopAiFreshness,
      generateDashboard: generateDesktopAiDashboard,
      generateBrief: (id) => generateDesktopAiPrBrief(id, live.current.query),
      invalidate: (keyPrefix) => queryClient.invalidateQueries({ queryKey: keyPrefix }),
      setProgress: setAiProgress,
    });
    const mine = { runner: created, readDigest: () => live.current.digest };
    runner.current = created;
    activeRunner = mine;
    return () => {
      if (activeRunner === mine) activeRunner = null;
      runner.current = null;
    };
  }, [queryClient]);

  // The pending flag; the counter only makes the check below run again.
  const pending = useRef(false);
  const [raised, setRaised] = useState(0);
  const raise = () => {
    pending.current = true;
    setRaised((count) => count + 1);
  };
  useEffect(() => subscribeToSyncSuccess(raise), []);

  // Switching AI on asks for a pass; the settings merely arriving at start do
  // not, the start's own sync does.
  const previousActivity = useRef(activity);
  useEffect(() => {
    if (activity === "active" && previousActivity.current === "inactive") raise();
    previousActivity.current = activity;
  }, [activity]);
  const hadBriefs = useRef(preview.pullRequestDetail);
  useEffect(() => {
    if (preview.pullRequestDetail && !hadBriefs.current) raise();
    hadBriefs.current = preview.pullRequestDetail;
  }, [preview.pullRequestDetail]);

  useEffect(() => {
    if (!pending.current || !aiActive || storedQuery.trim() === "" || digest === undefined) return;
    if (digest.items.length === 0) return;
    if (runner.current === null) return;
    pending.current = false;
    void runner.current.trigger();
  }, [raised, aiActive, storedQuery, digest]);
}
