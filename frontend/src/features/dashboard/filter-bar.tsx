import type { BoardMetrics } from "../../bridge/board";
import { classNames } from "../../ui/class-names";
import { statusFilterTabs, type InboxFilter } from "../board/board-filters";
import { LabelMenu, type LabelMenuProps } from "./label-menu";

export interface FilterBarProps extends LabelMenuProps {
  metrics: BoardMetrics;
  statusFilter: InboxFilter;
  onStatusFilter: (filter: InboxFilter) => void;
}

/** "Showing" the status tabs with their counts, then the label menu. */
export function FilterBar({ metrics, statusFilter, onStatusFilter, ...labelMenu }: FilterBarProps) {
  return (
    <div className="flex flex-wrap items-center justify-between gap-2">
      <div role="group" aria-label="Status filter" className="flex flex-wrap items-center gap-1.5">
        <span className="mr-1 text-xs font-medium text-neutral-500">Showing</span>
        {statusFilterTabs.map((tab) => {
          const active = tab.filter === statusFilter;
          return (
            <button
              key={tab.filter}
              type="button"
              aria-pressed={active}
              onClick={() => {
                onStatusFilter(tab.filter);
              }}
              className={classNames(
                "h-8 rounded-md px-2.5 text-xs font-medium whitespace-nowrap transition-colors",
                "focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-indigo-500",
                active ? "bg-neutral-900 text-white" : "text-neutral-600 hover:bg-neutral-100 hover:text-neutral-900",
              )}
            >
              {tab.label} · {tab.count(metrics)}
            </button>
          );
        })}
      </div>
      <LabelMenu {...labelMenu} />
    </div>
  );
}
