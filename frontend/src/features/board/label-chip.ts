import type { BoardLabel } from "../../bridge/board";

export interface LabelChipColors {
  background: string;
  border: string;
  text: string;
}

const darkText = "#24292f";
const lightText = "#ffffff";
const sixHexDigits = /^#?([0-9a-f]{6})$/i;

/**
 * The chip colours of a label: its own colour as background and border, with
 * dark text on light colours and white text on dark ones. Undefined when the
 * colour is not six hex digits (a leading "#" is ignored): the chip is then muted.
 */
export function labelChipColors(color: string | undefined): LabelChipColors | undefined {
  const digits = color === undefined ? undefined : sixHexDigits.exec(color.trim())?.[1];
  if (digits === undefined) return undefined;
  const channel = (offset: number) => Number.parseInt(digits.slice(offset, offset + 2), 16);
  const luminance = (0.299 * channel(0) + 0.587 * channel(2) + 0.114 * channel(4)) / 255;
  const hex = `#${digits.toLowerCase()}`;
  return { background: hex, border: hex, text: luminance > 0.58 ? darkText : lightText };
}

/** The label's tooltip: its name, and its description when it has one. */
export function labelTooltip(label: Pick<BoardLabel, "name" | "description">): string {
  const description = label.description?.trim() ?? "";
  return description === "" ? label.name : `${label.name}: ${description}`;
}
