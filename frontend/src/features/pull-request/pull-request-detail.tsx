import { useQuery } from "@tanstack/react-query";
import { useState, type ReactNode } from "react";
import type { BoardItem } from "../../bridge/board";
import { pullRequestQuery } from "../../bridge/pull-request";
import { usePreviewFeatures } from "../../state/preferences";
import { ErrorBand, ErrorPanel, Skeleton } from "../../ui/feedback";
import { DetailHeader } from "./detail-header";
import { DetailTabList } from "./detail-tabs";
import { activeTab, availableTabs } from "./tab-registry";

export interface PullRequestDetailProps {
  pullRequestId: string;
  /** The board filter query the view is scoped to ("" for none). */
  scope: string;
  /** In the drawer: the board's current item of this pull request. */
  boardItem?: BoardItem | undefined;
  onClose?: (() => void) | undefined;
}

/**
 * One pull request in depth. The item shown is the board's own (in the drawer)
 * or the one the core built exactly as the board does (on the route), so both
 * name the same turn; nothing is derived here.
 */
export function PullRequestDetail({ pullRequestId, scope, boardItem, onClose }: PullRequestDetailProps) {
  const view = useQuery(pullRequestQuery(pullRequestId, scope));
  const [features] = usePreviewFeatures();
  const [chosenTab, setChosenTab] = useState("overview");

  if (view.isPending) {
    return <Skeleton label="Loading pull request details" className="h-96" />;
  }
  const item = boardItem ?? view.data?.boardItem ?? undefined;
  // A failed first read is the error panel; a failed refresh (the pull request
  // left the board during a sync) keeps what is on screen, an open notes
  // draft included, and says why beside it.
  if ((view.isError && view.data === undefined) || item === undefined) {
    return (
      <ErrorPanel
        title="Could not load pull request"
        detail={view.error?.message ?? "The local desktop cache did not return this reviewer pull request."}
        onRetry={() => void view.refetch()}
        retrying={view.isFetching}
      />
    );
  }
  const tabs = availableTabs(features);
  const tab = activeTab(tabs, chosenTab);
  const content = (
    <div className="space-y-4">
      <DetailHeader item={item} onClose={onClose} snooze={view.data.snooze} />
      {view.isError && <ErrorBand message={view.error.message} onRetry={() => void view.refetch()} retrying={view.isFetching} />}
      <DetailTabList tabs={tabs} active={tab?.id ?? "overview"} onSelect={setChosenTab} />
      {tab !== undefined && (
        <div role="tabpanel" id={`detail-panel-${tab.id}`} aria-labelledby={`detail-tab-${tab.id}`}>
          {tab.render({ pullRequestId, scope, item })}
        </div>
      )}
    </div>
  );
  return tabs.reduceRight<ReactNode>((children, offered) => offered.surround?.(children) ?? children, content);
}
