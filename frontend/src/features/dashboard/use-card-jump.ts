import { useCallback, useEffect, useRef, useState } from "react";
import { cardElementId } from "../board/board-filters";

/** How long a card keeps the ring a jump gives it. */
export const jumpHighlightMs = 1_400;

export interface CardJump {
  /** The pull request whose card wears the jump ring, if any. */
  highlightedId: string | undefined;
  /**
   * Brings a card into view. `isVisible` tells whether the current filters show
   * it; when they do not, `showAll` must widen them first, and the scroll waits
   * for the next frame so the card exists to scroll to.
   */
  jumpTo: (pullRequestId: string, isVisible: boolean, showAll: () => void) => void;
}

export function useCardJump(): CardJump {
  const [highlightedId, setHighlightedId] = useState<string>();
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const frame = useRef<number>(undefined);

  useEffect(
    () => () => {
      clearTimeout(timer.current);
      if (frame.current !== undefined) cancelAnimationFrame(frame.current);
    },
    [],
  );

  const jumpTo = useCallback((pullRequestId: string, isVisible: boolean, showAll: () => void) => {
    if (!isVisible) showAll();
    if (frame.current !== undefined) cancelAnimationFrame(frame.current);
    frame.current = requestAnimationFrame(() => {
      frame.current = undefined;
      document.getElementById(cardElementId(pullRequestId))?.scrollIntoView({ behavior: "smooth", block: "center" });
    });
    clearTimeout(timer.current);
    setHighlightedId(pullRequestId);
    timer.current = setTimeout(() => {
      setHighlightedId(undefined);
    }, jumpHighlightMs);
  }, []);

  return { highlightedId, jumpTo };
}
