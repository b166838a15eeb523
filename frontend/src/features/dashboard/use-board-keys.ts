import { useNavigate } from "@tanstack/react-router";
import { useEffect, useRef } from "react";
import { openUrl } from "../../bridge/commands";
import { isInsideHost } from "../../bridge/host";
import { cardElementId, type BoardCard } from "../board/board-filters";
import { pullRequestWebUrl } from "../links/pull-request-url";
import { boardKeyAction, keyBelongsElsewhere, type BoardKeyAction } from "./board-keys";

/** The id of the board filter's field, which "/" focuses. */
export const boardFilterFieldId = "board-filter-query";

export interface BoardKeyTargets {
  /** The cards in board order, as shown now (none while the board shows none). */
  readCards: () => readonly BoardCard[];
  /** With the detail preview on: opens the drawer for a card, naming the element focus returns to. */
  onOpenDetail: ((pullRequestId: string, opener: HTMLElement) => void) | undefined;
  /** Snoozes a card's pull request; without it the key does nothing. */
  onSnooze?: ((card: BoardCard) => void) | undefined;
  syncNow: () => void;
  showHelp: () => void;
}

/** The card that holds the keyboard focus (the card itself or a control on it), if any. */
function focusedCardIndex(cards: readonly BoardCard[]): number {
  const active = document.activeElement;
  const article = active instanceof Element ? active.closest("article[id]") : null;
  if (article === null) return -1;
  return cards.findIndex((card) => cardElementId(card.item.id) === article.id);
}

function cardElement(card: BoardCard): HTMLElement | null {
  return document.getElementById(cardElementId(card.item.id));
}

function openOnGithub(card: BoardCard) {
  const url = pullRequestWebUrl(card.item.url, card.item.repository, card.item.number);
  if (url === undefined) return;
  if (isInsideHost()) {
    openUrl(url).catch((failure: unknown) => {
      console.warn("could not open link", failure);
    });
  } else {
    window.open(url, "_blank", "noopener,noreferrer");
  }
}

/**
 * The dashboard's keys (see `boardKeyBindings`). The focus they move is the
 * document's own, on the card element, so it shows with the one focus ring
 * and assistive technology follows it.
 */
export function useBoardKeys(targets: BoardKeyTargets): void {
  const navigate = useNavigate();
  // Read at each key press: the listener stays while the board changes.
  const latest = useRef(targets);
  useEffect(() => {
    latest.current = targets;
  });

  useEffect(() => {
    const run = (action: BoardKeyAction): boolean => {
      const { readCards, onOpenDetail, onSnooze, syncNow, showHelp } = latest.current;
      const cards = readCards();
      const index = focusedCardIndex(cards);
      const current = index < 0 ? undefined : cards[index];
      switch (action) {
        case "next-card":
        case "previous-card": {
          if (cards.length === 0) return false;
          const step = action === "next-card" ? 1 : -1;
          const next = index < 0 ? 0 : Math.min(Math.max(index + step, 0), cards.length - 1);
          const target = cards[next];
          if (target === undefined) return false;
          cardElement(target)?.focus();
          return true;
        }
        case "open":
        case "open-on-github": {
          if (current === undefined) return false;
          const element = cardElement(current);
          if (action === "open" && onOpenDetail !== undefined && element !== null) onOpenDetail(current.item.id, element);
          else openOnGithub(current);
          return true;
        }
        case "snooze":
          if (current === undefined || onSnooze === undefined) return false;
          onSnooze(current);
          return true;
        case "focus-filter": {
          const field = document.getElementById(boardFilterFieldId);
          if (!(field instanceof HTMLInputElement)) return false;
          field.focus();
          field.select();
          return true;
        }
        case "sync":
          syncNow();
          return true;
        case "open-settings":
          void navigate({ to: "/settings" });
          return true;
        case "show-help":
          showHelp();
          return true;
      }
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.isComposing) return;
      const action = boardKeyAction(event);
      if (action === undefined || keyBelongsElsewhere(event.target, event.key)) return;
      // A key that did something is the board's; the others keep their usual meaning (arrows scroll).
      if (run(action)) event.preventDefault();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => {
      window.removeEventListener("keydown", onKeyDown);
    };
  }, [navigate]);
}
