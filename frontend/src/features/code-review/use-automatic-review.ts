import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useMemo, useState } from "react";
import { boardQuery } from "../../bridge/board";
import { listDesktopAiReviews } from "../../bridge/code-review";
import { isInsideHost } from "../../bridge/host";
import { queryKeys } from "../../bridge/query-keys";
import { useBoardFilterQuery, usePreviewFeatures } from "../../state/local-stores";
import { subscribeToSyncSuccess } from "../sync/sync-subscribers";
import { AutomaticReviewRunner, type AutomaticReviewInputs, type AutomaticReviewItem } from "./automatic-review";
import { useCodeReviewRunner } from "./runner-context";

/** What the runner reads between its steps, kept current by the hook below. */
class LatestInputs {
  value: AutomaticReviewInputs = { enabled: false, items: [], githubSearchQuery: "" };
  private pending = true;

  update(value: AutomaticReviewInputs): void {
    this.value = value;
  }
  raise(): void {
    this.pending = true;
  }
  /** Lowers the flag when a pass may start now, and says so. */
  take(): boolean {
    const { enabled, items } = this.value;
    if (!this.pending || !enabled || items.length === 0) return false;
    this.pending = false;
    return true;
  }
}

/**
 * The automatic code review, started once by the root frame: after every
 * successful sync, and when its switch is found on, it reviews the board's open
 * pull requests that have no current review, one at a time.
 */
export function useAutomaticCodeReview(): void {
  const [features] = usePreviewFeatures();
  const [query] = useBoardFilterQuery();
  const enabled = features.automaticCodeReview;
  const board = useQuery({ ...boardQuery(query), enabled: enabled && isInsideHost() });
  const queryClient = useQueryClient();
  const reviews = useCodeReviewRunner();
  const items = useMemo<AutomaticReviewItem[]>(
    () =>
      (board.data?.items ?? [])
        .filter((item) => item.state === "open")
        .map((item) => ({ id: item.id, updatedAtIso: item.updatedAtIso })),
    [board.data],
  );

  const [latest] = useState(() => new LatestInputs());
  const [runner] = useState(
    () =>
      new AutomaticReviewRunner({
        inputs: () => latest.value,
        listReviews: listDesktopAiReviews,
        startReview: (id, scope) => reviews.start(id, scope),
        runState: (id) => reviews.getRunState(id),
        invalidateReviews: (id) => queryClient.invalidateQueries({ queryKey: queryKeys.aiReviewsOf(id) }),
      }),
  );

  const [syncs, setSyncs] = useState(0);
  useEffect(
    () =>
      subscribeToSyncSuccess(() => {
        latest.raise();
        setSyncs((count) => count + 1);
      }),
    [latest],
  );
  // Found on (at start too): one more pending pass.
  useEffect(() => {
    if (enabled) latest.raise();
  }, [enabled, latest]);
  useEffect(() => {
    latest.update({ enabled, items, githubSearchQuery: query.trim() });
    if (latest.take()) void runner.trigger();
  }, [syncs, enabled, items, query, latest, runner]);
}
