import { GitPullRequestArrow } from "lucide-react";
import type { BoardItem } from "../../bridge/board";
import { Tooltip } from "../../ui/tooltip";
import { structuralTurn } from "./structural-turn";

/**
 * The structural turn as a muted, outlined chip: no fill and no turn colour, so
 * it never reads as the AI's turn badge. The reason sentence is its tooltip and
 * its accessible description.
 */
export function StructuralTurnChip({ item }: { item: Pick<BoardItem, "waitingOn" | "reason"> }) {
  const turn = structuralTurn(item);
  return (
    <Tooltip content={turn.reason}>
      <span
        tabIndex={0}
        aria-label={`${turn.label}: ${turn.reason}`}
        className="inline-flex items-center gap-1 rounded-md border border-dashed border-neutral-300 px-1.5 py-0.5 text-xs font-medium whitespace-nowrap text-neutral-600 focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-focus-ring"
      >
        <GitPullRequestArrow aria-hidden="true" className="size-3" />
        {turn.label}
      </span>
    </Tooltip>
  );
}
