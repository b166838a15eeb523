import type { BoardLabel } from "../../bridge/board";
import { classNames } from "../../ui/class-names";
import { labelChipColors, labelTooltip } from "../board/label-chip";

/**
 * A label in its GitHub colour (muted when the colour is unusable), with its
 * description as tooltip. The browser's own tooltip keeps a board of many chips
 * cheap to draw and to filter: a popper per chip made every redraw slow.
 */
export function LabelChip({ label, className }: { label: Pick<BoardLabel, "name" | "color" | "description">; className?: string }) {
  const colors = labelChipColors(label.color);
  return (
    <span
      title={labelTooltip(label)}
      className={classNames(
        "inline-flex max-w-40 items-center truncate rounded-full border px-2 py-px text-[0.6875rem] leading-4 font-medium",
        colors === undefined && "border-neutral-200 bg-neutral-100 text-neutral-700",
        className,
      )}
      style={colors === undefined ? undefined : { backgroundColor: colors.background, borderColor: colors.border, color: colors.text }}
    >
      {label.name}
    </span>
  );
}
