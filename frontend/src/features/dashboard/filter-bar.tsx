import type { BoardMetrics } from "../../bridge/board";
import { classNames } from "../../ui/class-names";
import { statusFilterTabs, type InboxFilter } from "../board/board-filters";
import { LabelMenu, type LabelMenuProps } from "./label-menu";

export interface FilterBarProps extends LabelMenuProps {
  metrics: BoardMetrics;
  statusFilter: InboxFilter;
  onStatusFilter: (filter: InboxFilter) => void;
  /** The "Snoozed (N)" tab, shown while something is snoozed or the tab is open. */
  snoozed?: { count: number; active: boolean; onShow: () => void } | undefined;
}

/** "Showing" the status tabs with their counts, then the label menu. */
export function FilterBar({ metrics, statusFilter, onStatusFilter, snoozed, ...labelMenu }: FilterBarProps) {
  const tabClasses = (active: boolean) =>
    classNames(
      "h-8 rounded-md px-2.5 text-xs font-medium whitespace-nowrap transition-colors",
      "focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-focus-ring",
      active ? "bg-inverse text-inverse-foreground" : "text-neutral-600 hover:bg-neutral-100 hover:text-neutral-900",
    );
  return (
    <div className="flex flex-wrap items-center justify-between gap-2">
      <div role="group" aria-label="Status filter" className="flex flex-wrap items-center gap-1.5">
        <span className="mr-1 text-xs font-medium text-neutral-500">Showing</span>
        {statusFilterTabs.map((tab) => {
          const active = tab.filter === statusFilter && snoozed?.active !== true;
          return (
            <button
              key={tab.filter}
              type="button"
              aria-pressed={active}
              onClick={() => {
                onStatusFilter(tab.filter);
              }}
              className={tabClasses(active)}
            >
              {tab.label} · {tab.count(metrics)}
            </button>
          );
        })}
        {snoozed !== undefined && (snoozed.count > 0 || snoozed.active) && (
          <button type="button" aria-pressed={snoozed.active} onClick={snoozed.onShow} className={tabClasses(snoozed.active)}>
            Snoozed ({snoozed.count})
          </button>
        )}
      </div>
      <LabelMenu {...labelMenu} />
    </div>
  );
}
