import type { ReactNode } from "react";
import type { BoardItem } from "../../bridge/board";
import type { PreviewFeatures } from "../../state/preferences";
import { CodeReviewTab } from "../code-review/code-review-tab";
import { DiffRendererWarmUp } from "../diff/diff-viewer";
import { HighlightingWorkers } from "../diff/highlighting";
import { OverviewTab } from "./overview-tab";

/** What every tab panel is drawn from. */
export interface DetailTabContext {
  pullRequestId: string;
  scope: string;
  item: BoardItem;
}

export interface DetailTab {
  id: string;
  label: string;
  /** Whether the tab is offered under the current preview switches. */
  isAvailable: (features: PreviewFeatures) => boolean;
  render: (context: DetailTabContext) => ReactNode;
  /**
   * Wraps the whole detail view while the tab is offered, for what the tab
   * would otherwise start only when pressed (so it is ready by then).
   */
  surround?: (children: ReactNode) => ReactNode;
}

/**
 * The detail view's tabs in order. Another section (such as code review behind
 * its own preview switch) joins by adding one entry here.
 */
export const detailTabs: readonly DetailTab[] = [
  { id: "overview", label: "Overview", isAvailable: () => true, render: (context) => <OverviewTab {...context} /> },
  {
    id: "code-review",
    label: "Code review",
    isAvailable: (features) => features.codeReviewDetail,
    render: ({ pullRequestId, scope }) => <CodeReviewTab pullRequestId={pullRequestId} githubSearchQuery={scope} />,
    // The highlighting workers and their themes take a second or more to load,
    // and the renderer's first drawing is slow too; started with the detail
    // view, they are ready when the diff is asked for.
    surround: (children) => (
      <HighlightingWorkers>
        <DiffRendererWarmUp />
        {children}
      </HighlightingWorkers>
    ),
  },
];

/** The tabs offered under the switches; a chosen tab that is not offered falls back to the first. */
export function availableTabs(features: PreviewFeatures, tabs: readonly DetailTab[] = detailTabs): DetailTab[] {
  return tabs.filter((tab) => tab.isAvailable(features));
}

export function activeTab(tabs: DetailTab[], chosen: string): DetailTab | undefined {
  return tabs.find((tab) => tab.id === chosen) ?? tabs[0];
}

