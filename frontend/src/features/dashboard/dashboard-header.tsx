import { Link } from "@tanstack/react-router";
import { RefreshCw } from "lucide-react";
import { IconButton } from "../../ui/icon-button";
import { unreadablePullRequestsText, useDashboardSyncLabel, useSyncStatus } from "../sync";

/** Title with the sync label and the sync button, the screen's purpose, and where AI stands. */
export function DashboardHeader() {
  const syncLabel = useDashboardSyncLabel();
  const { isSyncing, syncNow, unreadablePullRequests } = useSyncStatus();
  const unreadable = isSyncing ? "" : unreadablePullRequestsText(unreadablePullRequests);
  return (
    <header className="rounded-lg border border-border bg-surface px-5 py-4 shadow-xs">
      <div className="flex items-center gap-2">
        <h1 className="text-lg font-semibold text-neutral-900">Dashboard</h1>
        <span className="text-sm text-neutral-500">
          · {syncLabel}
          {unreadable && <span className="text-amber-600">{unreadable}</span>}
        </span>
        <IconButton label="Sync with GitHub now" icon={RefreshCw} spinning={isSyncing} disabled={isSyncing} onClick={syncNow} />
      </div>
      <p className="mt-1 text-sm text-neutral-600">
        Every pull request on your board, with whose turn each one is on, what changed since you last looked, and whether
        anything is stalled.
      </p>
      <p className="mt-2 text-xs text-neutral-500">
        AI summaries are off.{" "}
        <Link to="/settings" className="font-medium text-indigo-600 hover:underline">
          Turn them on in Settings
        </Link>{" "}
        for written briefs.
      </p>
    </header>
  );
}
