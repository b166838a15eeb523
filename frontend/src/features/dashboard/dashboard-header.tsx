import { Link } from "@tanstack/react-router";
import { Loader2, RefreshCw } from "lucide-react";
import type { DashboardResult } from "../../bridge/ai-dashboard";
import { useBoardFilterQuery } from "../../state/preferences";
import { Badge } from "../../ui/badge";
import { IconButton } from "../../ui/icon-button";
import { Tooltip } from "../../ui/tooltip";
import { AiCallWaitText, backgroundProgressText, useAiActive, useAiProgress, useDashboardRegenerating } from "../ai";
import { relativeTimeText } from "../ai/relative-time";
import {
  lastSyncFailedText,
  reportedSyncFailure,
  unreadablePullRequestsText,
  useDashboardSyncLabel,
  useNow,
  useSyncStatus,
} from "../sync";
import { unwrittenAiTexts } from "./unwritten-ai-texts";

export const noFilterText = "Apply a board filter to get background updates, or use Hard regenerate in Settings.";

interface DashboardHeaderProps {
  dashboard?: DashboardResult | null | undefined;
  turnInferenceError?: string | undefined;
}

/**
 * Title with the sync label, a failed sync's notice and the sync button, the
 * screen's purpose, and where AI stands (nothing while the AI settings are unread).
 */
export function DashboardHeader({ dashboard, turnInferenceError }: DashboardHeaderProps) {
  const syncLabel = useDashboardSyncLabel();
  const { isSyncing, syncNow, unreadablePullRequests, lastSyncedAt, lastFailure } = useSyncStatus();
  const ai = useAiActive();
  const unreadable = isSyncing ? "" : unreadablePullRequestsText(unreadablePullRequests);
  const failure = reportedSyncFailure({ isSyncing, lastSyncedAt, lastFailure });
  return (
    <header className="rounded-lg border border-border bg-surface px-5 py-4 shadow-xs">
      <div className="flex items-center gap-2">
        <h1 className="text-lg font-semibold text-neutral-900">Dashboard</h1>
        <span className="text-sm text-neutral-500">
          · {syncLabel}
          {unreadable && <span className="text-amber-600">{unreadable}</span>}
          {failure && <SyncFailureNotice error={failure.error} onRetry={syncNow} />}
        </span>
        <IconButton label="Sync with GitHub now" icon={RefreshCw} spinning={isSyncing} disabled={isSyncing} onClick={syncNow} />
      </div>
      <p className="mt-1 text-sm text-neutral-600">
        Every pull request on your board, with whose turn each one is on, what changed since you last looked, and whether
        anything is stalled.
      </p>
      {ai === "active" && <AiLine dashboard={dashboard} turnInferenceError={turnInferenceError} />}
      {ai === "inactive" && (
        <p className="mt-2 text-xs text-neutral-500">
          AI summaries are off.{" "}
          <Link to="/settings" className="font-medium text-indigo-600 hover:underline">
            Turn them on in Settings
          </Link>{" "}
          for written briefs.
        </p>
      )}
    </header>
  );
}

/** The amber " · last sync failed" after the sync label: the failure's sentence as its tooltip, and a forced retry. */
function SyncFailureNotice({ error, onRetry }: { error: string; onRetry: () => void }) {
  return (
    <span className="text-amber-600">
      {/* Focusable, so the sentence is reachable from the keyboard too. */}
      <Tooltip content={<span className="block max-w-sm">{error}</span>}>
        <span tabIndex={0} className="cursor-help rounded-sm focus-visible:outline-2 focus-visible:outline-focus-ring">
          {lastSyncFailedText}
        </span>
      </Tooltip>{" "}
      <button
        type="button"
        onClick={onRetry}
        className="rounded-sm font-medium text-amber-700 hover:underline focus-visible:outline-2 focus-visible:outline-focus-ring"
      >
        Retry
      </button>
    </span>
  );
}

function AiLine({ dashboard, turnInferenceError }: DashboardHeaderProps) {
  const progress = useAiProgress();
  const now = useNow();
  const [storedQuery] = useBoardFilterQuery();
  const progressText = backgroundProgressText(progress);
  // Settings' forced dashboard goes on here after the user is sent back.
  const regenerating = useDashboardRegenerating() && progress.kind !== "error";
  return (
    <div className="mt-2 space-y-1 text-xs text-neutral-500">
      <p className="flex flex-wrap items-center gap-x-2 gap-y-1">
        {dashboard ? (
          <>
            <span>
              Generated {relativeTimeText(dashboard.generatedAt, now)} · {dashboard.model}
            </span>
            {dashboard.isStale && <Badge tone="amber">The board changed since this was generated</Badge>}
          </>
        ) : (
          <span>{unwrittenAiTexts(storedQuery).header}</span>
        )}
        {progressText !== "" && (
          <span
            role="status"
            className={progress.kind === "error" ? "text-rose-600" : "inline-flex items-center gap-1 text-violet-700"}
          >
            {progress.kind !== "error" && <Loader2 aria-hidden="true" className="size-3 animate-spin" />}
            {regenerating ? <AiCallWaitText fallback={progressText} /> : progressText}
          </span>
        )}
      </p>
      {/* Without an answer the line above already says what a filter would do. */}
      {dashboard && storedQuery.trim() === "" && <p>{noFilterText}</p>}
      {turnInferenceError !== undefined && turnInferenceError !== "" && (
        <p className="text-amber-700">{turnInferenceError}</p>
      )}
    </div>
  );
}
