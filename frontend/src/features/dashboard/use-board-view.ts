import { useCallback, useMemo, useState } from "react";
import type { DesktopBoard } from "../../bridge/board";
import {
  boardCards,
  labelFilterOptions,
  passesLabelFilter,
  passesStatusFilter,
  retainSelectedLabels,
  type BoardCard,
  type InboxFilter,
  type LabelFilterOption,
} from "../board/board-filters";
import { useCardJump } from "./use-card-jump";

export interface BoardView {
  statusFilter: InboxFilter;
  setStatusFilter: (filter: InboxFilter) => void;
  labelOptions: readonly LabelFilterOption[];
  selectedLabels: readonly string[];
  toggleLabel: (key: string) => void;
  clearLabels: () => void;
  /** The cards passing both filters, newest activity first. */
  visibleCards: readonly BoardCard[];
  highlightedId: string | undefined;
  /** Scrolls to a card and rings it, widening the filters first when they hide it. */
  jumpToCard: (pullRequestId: string) => void;
}

/** The screen-local filter state of the board and the cards it lets through. */
export function useBoardView(board: DesktopBoard): BoardView {
  const [statusFilter, setStatusFilter] = useState<InboxFilter>("all");
  const [chosenLabels, setChosenLabels] = useState<readonly string[]>([]);
  const { highlightedId, jumpTo } = useCardJump();

  const cards = useMemo(() => boardCards(board.items, board.digest), [board.items, board.digest]);
  const statusCards = useMemo(() => cards.filter((card) => passesStatusFilter(card.digest, statusFilter)), [cards, statusFilter]);
  const labelOptions = useMemo(() => labelFilterOptions(statusCards), [statusCards]);
  // Labels that vanished from the options are dropped as the options change,
  // so a hidden selection can never filter the board to nothing.
  const selectedLabels = retainSelectedLabels(chosenLabels, labelOptions);
  if (selectedLabels !== chosenLabels) setChosenLabels(selectedLabels);

  const visibleCards = useMemo(
    () => statusCards.filter((card) => passesLabelFilter(card.item, selectedLabels)),
    [statusCards, selectedLabels],
  );

  const toggleLabel = useCallback((key: string) => {
    setChosenLabels((current) => (current.includes(key) ? current.filter((selected) => selected !== key) : [...current, key]));
  }, []);
  const clearLabels = useCallback(() => {
    setChosenLabels([]);
  }, []);

  const jumpToCard = useCallback(
    (pullRequestId: string) => {
      const isVisible = visibleCards.some((card) => card.item.id === pullRequestId);
      jumpTo(pullRequestId, isVisible, () => {
        setStatusFilter("all");
        setChosenLabels([]);
      });
    },
    [visibleCards, jumpTo],
  );

  return { statusFilter, setStatusFilter, labelOptions, selectedLabels, toggleLabel, clearLabels, visibleCards, highlightedId, jumpToCard };
}
