import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Play } from "lucide-react";
import { memo, useCallback, useDeferredValue } from "react";
import { aiReviewsQuery, pullRequestDiffQuery, type ReviewRun } from "../../bridge/code-review";
import { queryKeys } from "../../bridge/query-keys";
import { syncStatusQuery } from "../../bridge/sync";
import { AiMarkdown } from "../ai/ai-markdown";
import { DiffViewer } from "../diff/diff-viewer";
import { FindingCard } from "../diff/remarks";
import { Badge } from "../../ui/badge";
import { Button } from "../../ui/button";
import { reviewerDisplayName } from "./reviewer-name";
import { ReviewWaitText } from "./review-wait-text";
import { useCodeReviewRunner, useRunState } from "./runner-context";

export interface CodeReviewTabProps {
  pullRequestId: string;
  /** The board filter query ("" for none): the scope of every call. */
  githubSearchQuery: string;
}

/** The "Code review" tab of a pull request: the latest local AI review, its controls, and the diff with every remark. */
export function CodeReviewTab({ pullRequestId, githubSearchQuery }: CodeReviewTabProps) {
  const queryClient = useQueryClient();
  const runner = useCodeReviewRunner();
  const state = useRunState(pullRequestId);
  // Read again every time the tab appears: a run may have finished elsewhere.
  const reviews = useQuery({ ...aiReviewsQuery(pullRequestId, githubSearchQuery), refetchOnMount: "always" });
  const diff = useQuery(pullRequestDiffQuery(pullRequestId, githubSearchQuery));
  // The core's automatic review of this pull request runs like one started here.
  const reviewedInBackground = useQuery(syncStatusQuery).data?.reviewProgress?.pullRequestId === pullRequestId;
  const running = state.kind === "running" || reviewedInBackground;
  // Drawn in renders React may pause: fifty findings in Markdown or a long diff
  // then cost the window a few short frames rather than one long freeze. Null
  // (read as not loaded) on the tab's first render even when both are cached:
  // returning to the tab otherwise drew all of it in the frame of the click.
  const runs = useDeferredValue(reviews.data, null) ?? undefined;
  const shownDiff = useDeferredValue(diff.data, null) ?? undefined;
  const latest = runs?.[0];

  // Stable, so the review's findings (Markdown each) are not drawn again when the diff arrives.
  const runReview = useCallback(() => {
    runner
      .start(pullRequestId, githubSearchQuery)
      .then(async (run) => {
        const key = queryKeys.aiReviews(pullRequestId, githubSearchQuery);
        queryClient.setQueryData(key, [run]);
        await queryClient.invalidateQueries({ queryKey: key });
      })
      .catch(() => {
        // The runner's error state shows the failure.
      });
  }, [runner, pullRequestId, githubSearchQuery, queryClient]);

  return (
    <div className="space-y-6">
      <section aria-labelledby="code-review-heading" className="space-y-3">
        <div className="flex flex-wrap items-center justify-between gap-3">
          <div>
            <h2 id="code-review-heading" className="text-xs font-medium tracking-wide text-neutral-500 uppercase">
              Code review
            </h2>
            <p className="text-base font-semibold text-neutral-900">Codex review</p>
          </div>
          <Button onClick={runReview} busy={running} icon={<Play aria-hidden="true" className="size-4" />}>
            {running ? "Running review" : "Run review"}
          </Button>
        </div>
        <ReviewBody
          loading={reviews.isLoading || (runs === undefined && reviews.data !== undefined)}
          failure={reviews.isError ? reviews.error.message : null}
          running={running}
          latest={latest}
          onRerun={runReview}
          rerunning={running}
        />
        {running && (
          <p role="status" className="text-sm text-neutral-500">
            <ReviewWaitText pullRequestId={pullRequestId} />
          </p>
        )}
        {state.kind === "error" && (
          <p role="alert" className="rounded-md border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-800">
            {state.message}
          </p>
        )}
      </section>

      <section aria-labelledby="review-conversations-heading" className="space-y-3">
        <h3 id="review-conversations-heading" className="text-sm font-semibold text-neutral-900">
          Review conversations
        </h3>
        <p className="text-sm text-neutral-600">
          GitHub review threads stay visible with their resolution state. The selected local AI review is shown alongside them when
          one exists.
        </p>
        {running && latest !== undefined && (
          <p className="text-sm text-neutral-500">The saved AI annotations remain visible until the replacement review finishes successfully.</p>
        )}
        {diff.isLoading || (shownDiff === undefined && diff.data !== undefined) ? (
          <p className="text-sm text-neutral-500">Loading diff and GitHub conversations…</p>
        ) : diff.isError ? (
          <p className="text-sm text-red-700">{diff.error.message === "" ? "Could not load the diff." : diff.error.message}</p>
        ) : shownDiff !== undefined ? (
          <DiffViewer diff={shownDiff} run={latest} />
        ) : null}
      </section>
    </div>
  );
}

function ReviewBody({
  loading,
  failure,
  running,
  latest,
  onRerun,
  rerunning,
}: {
  loading: boolean;
  failure: string | null;
  running: boolean;
  latest: ReviewRun | undefined;
  onRerun: () => void;
  rerunning: boolean;
}) {
  if (loading) return <p className="text-sm text-neutral-500">Loading saved reviews…</p>;
  if (failure !== null) return <p className="text-sm text-red-700">{failure}</p>;
  if (running && latest === undefined)
    return <p className="text-sm text-neutral-600">The AI review is running. GitHub review conversations remain visible below while it runs.</p>;
  if (latest === undefined) return <p className="text-sm text-neutral-600">No code review has been run for this pull request yet.</p>;
  // The saved review stays readable while its replacement runs, marked as the
  // earlier one: a failed run leaves it in place.
  return (
    <>
      {running && (
        <p className="text-sm text-neutral-600">
          A fresh AI review is replacing the previous result. GitHub review conversations remain visible below while it runs.
        </p>
      )}
      <LatestRun run={latest} onRerun={onRerun} rerunning={rerunning} fromPreviousRun={running} />
    </>
  );
}

export const previousRunText = "From the previous run";

const LatestRun = memo(function LatestRun({
  run,
  onRerun,
  rerunning,
  fromPreviousRun,
}: {
  run: ReviewRun;
  onRerun: () => void;
  rerunning: boolean;
  /** While a new run is under way: what is shown is the run it will replace. */
  fromPreviousRun: boolean;
}) {
  const { content } = run;
  const reviewer = reviewerDisplayName(run.reviewer);
  const count = content.findings.length;
  return (
    <div className="space-y-4">
      {run.isStale && (
        <div role="status" className="space-y-2 rounded-md border border-amber-200 bg-amber-50 px-3 py-2 text-sm text-amber-900">
          <p className="font-medium">
            {run.staleReason === "code_changed" ? "Code changed since this review" : "The review method has changed"}
          </p>
          <p>
            {run.staleReason === "code_changed"
              ? "These findings remain visible for context, but the effective pull request diff needs a fresh review."
              : "Run this review again to use the current review contract."}
          </p>
          <Button variant="secondary" size="sm" onClick={onRerun} busy={rerunning}>
            Re-run review
          </Button>
        </div>
      )}
      <section aria-label="Review summary" className="space-y-2 rounded-md border border-border p-3">
        <div className="flex flex-wrap items-center gap-2">
          <h3 className="text-sm font-semibold text-neutral-900">Review summary</h3>
          {fromPreviousRun && <Badge tone="slate">{previousRunText}</Badge>}
          <Badge tone={content.overallCorrectness === "incorrect" ? "rose" : "emerald"}>{content.overallCorrectness}</Badge>
          <span className="text-xs text-neutral-500 tabular-nums">{Math.round(content.overallConfidence * 100)}% confidence</span>
          {run.isStale && <Badge tone="amber">stale — re-run review</Badge>}
          <Badge tone="slate" className="ml-auto font-mono">
            {run.model} · {run.effort} · {run.headSha.slice(0, 12)}
          </Badge>
        </div>
        <AiMarkdown>{content.overallExplanation}</AiMarkdown>
      </section>
      <section aria-label="Full review" className="space-y-2">
        <h3 className="text-sm font-semibold text-neutral-900">
          Full review <span className="font-normal text-neutral-500">{count} {count === 1 ? "finding" : "findings"}</span>
          {fromPreviousRun && (
            <Badge tone="slate" className="ml-2 align-middle">
              {previousRunText}
            </Badge>
          )}
        </h3>
        {count === 0 ? (
          <p className="text-sm text-neutral-600">{reviewer} found no grounded issues in this change.</p>
        ) : (
          // Laid out as they come near the view, not all in the frame that
          // shows them; nothing moves the view to these cards, so a card
          // not yet laid out may hold an estimated place.
          content.findings.map((finding, index) => (
            <div key={index} className="[contain-intrinsic-size:auto_9rem] [content-visibility:auto]">
              <FindingCard finding={finding} reviewer={reviewer} generatedAt={run.generatedAt} inList />
            </div>
          ))
        )}
      </section>
    </div>
  );
});
