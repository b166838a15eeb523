import { useEffect, useState } from "react";
import type { BoardItem } from "../../bridge/board";
import { AiSections } from "./ai-sections";
import { NotesCard } from "./notes-card";
import { SideColumn } from "./side-column";
import { TurnPanel } from "./turn-panel";
import { usePrBrief } from "./use-pr-brief";

/** The current time, moved on every minute so "Generated 5m ago" keeps up. */
function useNow(intervalMs = 60_000): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = window.setInterval(() => {
      setNow(Date.now());
    }, intervalMs);
    return () => {
      window.clearInterval(timer);
    };
  }, [intervalMs]);
  return now;
}

/** The overview: turn and brief, the AI sections and notes in the main column; GitHub facts beside them. */
export function OverviewTab({ pullRequestId, scope, item }: { pullRequestId: string; scope: string; item: BoardItem }) {
  const brief = usePrBrief(pullRequestId, scope);
  const now = useNow();
  return (
    <div className="grid gap-4 lg:grid-cols-[62fr_38fr]">
      <div className="min-w-0 space-y-4">
        <TurnPanel item={item} brief={brief} nowMs={now} />
        {brief.brief !== undefined && <AiSections item={item} brief={brief.brief} />}
        <NotesCard pullRequestId={pullRequestId} scope={scope} />
      </div>
      <SideColumn item={item} />
    </div>
  );
}
