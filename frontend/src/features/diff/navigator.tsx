import { ChevronDown, ChevronUp } from "lucide-react";
import { useState } from "react";
import { Button } from "../../ui/button";
import { moveToAnchor } from "./anchor";
import type { NavigatorEntry } from "./diff-model";

function entryText(entry: NavigatorEntry): string {
  return `${entry.source} · ${entry.label}`;
}

/**
 * Steps through every remark of the diff. The position starts again at the first
 * entry only when the entries themselves change (their ids), not on every redraw.
 */
export function ConversationNavigator({
  entries,
  onMove = moveToAnchor,
}: {
  entries: NavigatorEntry[];
  onMove?: (id: string) => void;
}) {
  const signature = entries.map((entry) => entry.id).join("\n");
  const [state, setState] = useState({ signature, position: 0 });
  const position = state.signature === signature ? state.position : 0;
  if (state.signature !== signature) setState({ signature, position: 0 });
  if (entries.length === 0) return null;
  const current = entries[position];
  const go = (next: number) => {
    setState({ signature, position: next });
    const entry = entries[next];
    if (entry !== undefined) onMove(entry.id);
  };
  // Bordered, without a shadow: the bar stays put while the diff moves under
  // it, so every scrolled frame paints it again, and without a GPU its blurred
  // shadow alone cost about a third of each such frame.
  return (
    <nav
      aria-label="Review conversation navigation"
      className="sticky top-0 z-10 flex flex-wrap items-center gap-2 rounded-md border border-border bg-surface px-3 py-2 text-sm"
    >
      <span className="font-medium text-neutral-800">Conversations</span>
      <Button
        variant="ghost"
        size="sm"
        aria-label="Previous review conversation"
        disabled={position === 0}
        onClick={() => {
          go(position - 1);
        }}
        icon={<ChevronUp aria-hidden="true" className="size-4" />}
      />
      <Button
        variant="ghost"
        size="sm"
        aria-label="Next review conversation"
        disabled={position >= entries.length - 1}
        onClick={() => {
          go(position + 1);
        }}
        icon={<ChevronDown aria-hidden="true" className="size-4" />}
      />
      <span aria-live="polite" className="text-neutral-600 tabular-nums">
        {position + 1} of {entries.length}
      </span>
      {/* As wide as its longest entry, on a row of its own when the bar has no
          room left for that; cut only when wider than the whole bar, and then
          the tooltip still names the chosen entry in full. */}
      <select
        aria-label="Jump to review conversation"
        title={current === undefined ? undefined : entryText(current)}
        className="ml-auto min-w-0 max-w-full flex-auto truncate rounded-md border border-border bg-surface px-2 py-1 text-sm"
        value={current?.id ?? ""}
        onChange={(event) => {
          const index = entries.findIndex((entry) => entry.id === event.target.value);
          if (index >= 0) go(index);
        }}
      >
        {entries.map((entry) => (
          <option key={entry.id} value={entry.id}>
            {entryText(entry)}
          </option>
        ))}
      </select>
    </nav>
  );
}
