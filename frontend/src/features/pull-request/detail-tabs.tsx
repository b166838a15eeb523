import { useRef, type KeyboardEvent } from "react";
import { classNames } from "../../ui/class-names";
import { tabIndexAfterKey } from "./detail-text";
import type { DetailTab } from "./tab-registry";

export interface DetailTabListProps {
  tabs: DetailTab[];
  active: string;
  onSelect: (id: string) => void;
}

/** The tab list: arrows move cyclically, Home and End jump, and focus follows the selection. */
export function DetailTabList({ tabs, active, onSelect }: DetailTabListProps) {
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);
  const activeIndex = Math.max(
    0,
    tabs.findIndex((tab) => tab.id === active),
  );
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const next = tabIndexAfterKey(event.key, activeIndex, tabs.length);
    const tab = next === undefined ? undefined : tabs[next];
    if (next === undefined || tab === undefined) return;
    event.preventDefault();
    onSelect(tab.id);
    buttons.current[next]?.focus();
  };
  return (
    <div role="tablist" aria-label="Pull request detail sections" className="flex gap-1 border-b border-border" onKeyDown={onKeyDown}>
      {tabs.map((tab, index) => {
        const selected = index === activeIndex;
        return (
          <button
            key={tab.id}
            ref={(element) => {
              buttons.current[index] = element;
            }}
            type="button"
            role="tab"
            id={`detail-tab-${tab.id}`}
            aria-selected={selected}
            aria-controls={`detail-panel-${tab.id}`}
            tabIndex={selected ? 0 : -1}
            onClick={() => {
              onSelect(tab.id);
            }}
            className={classNames(
              "-mb-px border-b-2 px-3 py-2 text-sm font-medium focus-visible:outline-2 focus-visible:-outline-offset-2 focus-visible:outline-focus-ring",
              selected ? "border-indigo-600 text-neutral-900" : "border-transparent text-neutral-500 hover:text-neutral-800",
            )}
          >
            {tab.label}
          </button>
        );
      })}
    </div>
  );
}
