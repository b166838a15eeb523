import { useQuery } from "@tanstack/react-query";
import { aiReviewStatusQuery } from "../../bridge/ai-status";

export const reviewRunningText = "Codex is reviewing a checked-out worktree. This can take a few minutes.";

/**
 * The progress line of a pull request's review: the core's waiting sentence
 * while the run queues behind other reviews, else what a running review does.
 * REQUIRES: rendered only while the review is pending, so the poll stops with it.
 */
export function ReviewWaitText({ pullRequestId }: { pullRequestId: string }) {
  const status = useQuery(aiReviewStatusQuery(pullRequestId)).data;
  const waiting = status?.state === "waiting" && status.statusText !== null;
  return <>{waiting ? status.statusText : reviewRunningText}</>;
}
