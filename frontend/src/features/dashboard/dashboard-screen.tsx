import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { aiDashboardQuery, type DashboardCard, type DashboardResult } from "../../bridge/ai-dashboard";
import { boardQuery, type BoardItem, type DesktopBoard } from "../../bridge/board";
import { useBoardFilterQuery, usePreferencesLoaded, usePreviewFeatures } from "../../state/preferences";
import { ErrorBand, Skeleton } from "../../ui/feedback";
import { useAiActive } from "../ai";
import type { BoardCard } from "../board/board-filters";
import { BoardChatLauncher } from "../chat";
import { useSyncNowAction } from "../sync";
import { openSnoozeDialog, SnoozeDialogHost, SnoozedList } from "../snooze";
import { AiPanels } from "./ai-panels";
import { BoardEmptyState } from "./board-empty-state";
import { BoardFilterForm } from "./board-filter-form";
import { DashboardHeader } from "./dashboard-header";
import { FilterBar } from "./filter-bar";
import { KeyboardHelp } from "./keyboard-help";
import { useOpenRequest } from "./open-request";
import { PullRequestCard } from "./pull-request-card";
import { PullRequestDrawer } from "./pull-request-drawer";
import { unwrittenAiTexts, type UnwrittenAiTexts } from "./unwritten-ai-texts";
import { useBoardKeys } from "./use-board-keys";
import { useBoardView } from "./use-board-view";

/** The "/" screen: every open pull request on the board, with whose move it is. */
export function DashboardScreen() {
  const [storedQuery] = useBoardFilterQuery();
  // Read only for the stored filter: the default "" would be another board.
  const preferencesLoaded = usePreferencesLoaded();
  // A new filter keeps the previous board on screen until its own board arrives.
  const board = useQuery({ ...boardQuery(storedQuery), enabled: preferencesLoaded, placeholderData: keepPreviousData });
  // The chat reads the board as shown at the moment a question is sent.
  const shownDigest = useRef(board.data?.digest);
  useEffect(() => {
    shownDigest.current = board.data?.digest;
  });
  const readDigest = useCallback(() => shownDigest.current, []);
  const aiActive = useAiActive() === "active";
  const digest = board.data?.digest;
  // The answer is keyed by the digest's text: a changed board asks again. A
  // failed read leaves the panels in their not-written state. While a new
  // board's answer loads, the last one stays, so a sync does not blank them.
  const dashboard = useQuery({
    ...aiDashboardQuery(digest ?? { metrics: emptyMetrics, items: [] }),
    enabled: aiActive && digest !== undefined,
    placeholderData: keepPreviousData,
  });
  const answer = aiActive && !dashboard.isError ? dashboard.data : undefined;
  // Above the board, so the drawer stays open when a sync empties the board.
  const drawer = useDetailDrawer(board.data?.items);
  const keyboard = useDashboardKeys(drawer.onOpenDetail);

  if (board.data === undefined && !board.isError) {
    return (
      <div className="mx-auto w-full max-w-6xl p-6">
        <Skeleton label="Loading the dashboard" className="h-72" />
      </div>
    );
  }

  return (
    // The board scrolls in a column of its own, so the open chat stands beside
    // it rather than over its cards and controls.
    <div className="flex h-full">
      <div className="min-w-0 flex-1 overflow-y-auto">
        <div className="mx-auto w-full max-w-6xl space-y-4 p-6">
          <DashboardHeader dashboard={answer} turnInferenceError={board.data?.turnInferenceError} />
          <div className="rounded-lg border border-border bg-surface px-5 py-4 shadow-xs">
            <BoardFilterForm />
          </div>
          {board.isError && (
            <ErrorBand message={board.error.message} onRetry={() => void board.refetch()} retrying={board.isFetching} />
          )}
          {board.data !== undefined &&
            // A board whose every item is snoozed still has its "Snoozed" tab.
            (board.data.digest.items.length === 0 && (board.data.snoozed ?? []).length === 0 ? (
              <BoardEmptyState />
            ) : (
              <BoardSection
                board={board.data}
                aiActive={aiActive}
                dashboard={answer}
                unwrittenTexts={unwrittenAiTexts(storedQuery)}
                onOpenDetail={drawer.onOpenDetail}
                shownCardsRef={keyboard.shownCardsRef}
              />
            ))}
          <PullRequestDrawer
            pullRequestId={drawer.openId}
            boardItem={drawer.item}
            scope={storedQuery}
            onClose={drawer.close}
            returnFocusTo={drawer.opener.current}
          />
          <KeyboardHelp
            open={keyboard.helpOpen}
            onClose={keyboard.closeHelp}
            snoozeAvailable
            returnFocusTo={keyboard.helpOpener}
          />
          <SnoozeDialogHost />
        </div>
      </div>
      <BoardChatLauncher fingerprint={storedQuery} readDigest={readDigest} />
    </div>
  );
}

const emptyMetrics = {
  openReviewCount: 0,
  repositoryCount: 0,
  yourMoveCount: 0,
  waitingOnAuthorCount: 0,
  stalledCount: 0,
  activeSinceLastVisitCount: 0,
  omittedCount: 0,
};

/**
 * The dashboard's keys and the help overlay they open. The cards are the ones
 * the board section shows now, which it keeps in `shownCardsRef`.
 */
function useDashboardKeys(onOpenDetail: ((pullRequestId: string, opener: HTMLElement) => void) | undefined) {
  const shownCardsRef = useRef<readonly BoardCard[]>([]);
  // The action alone: the keys need no sync status read.
  const { mutate: syncNowMutate } = useSyncNowAction();
  const syncNow = useCallback(() => {
    syncNowMutate();
  }, [syncNowMutate]);
  const [helpOpen, setHelpOpen] = useState(false);
  const [helpOpener, setHelpOpener] = useState<HTMLElement | null>(null);
  const readCards = useCallback(() => shownCardsRef.current, []);
  const showHelp = useCallback(() => {
    setHelpOpener(document.activeElement instanceof HTMLElement ? document.activeElement : null);
    setHelpOpen(true);
  }, []);
  const closeHelp = useCallback(() => {
    setHelpOpen(false);
  }, []);
  // Focus goes back to where it was (the card, or the control on it) once the dialog closes.
  const onSnooze = useCallback((card: BoardCard) => {
    openSnoozeDialog(card.item.id, { title: card.item.title });
  }, []);
  useBoardKeys({ readCards, onOpenDetail, onSnooze, syncNow, showHelp });
  return { shownCardsRef, helpOpen, helpOpener, closeHelp };
}

/**
 * The pull request open in the drawer and the control that opened it. The
 * drawer shows the board's current item of that id, so a sync refreshes it;
 * turning the preview off closes it.
 */
function useDetailDrawer(items: BoardItem[] | undefined) {
  const [features] = usePreviewFeatures();
  const [openId, setOpenId] = useState<string>();
  const opener = useRef<HTMLElement | null>(null);
  const enabled = features.pullRequestDetail;
  // Turning the preview off closes the drawer for good, not just hides it.
  const [wasEnabled, setWasEnabled] = useState(enabled);
  if (wasEnabled !== enabled) {
    setWasEnabled(enabled);
    if (!enabled) setOpenId(undefined);
  }
  const open = useCallback((pullRequestId: string, element: HTMLElement) => {
    opener.current = element;
    setOpenId(pullRequestId);
  }, []);
  const close = useCallback(() => {
    setOpenId(undefined);
  }, []);
  const shownId = enabled ? openId : undefined;
  // The board's current item of the open id; once a sync takes it off the
  // board, the last one seen stays so the view (and any notes draft) remains.
  const current = shownId === undefined ? undefined : items?.find((item) => item.id === shownId);
  const [lastItem, setLastItem] = useState<BoardItem>();
  if (current !== undefined && current !== lastItem) setLastItem(current);
  return {
    onOpenDetail: enabled ? open : undefined,
    openId: shownId,
    item: current ?? (lastItem?.id === shownId ? lastItem : undefined),
    close,
    opener,
  };
}

/**
 * Why the card list is empty although the board is not (an empty board has its
 * own state): the status tab holds none, or the chosen labels never meet on one
 * card of it (each label alone is on some card of the tab, or it is dropped).
 */
function emptyCardListText(selectedLabelCount: number): string {
  return selectedLabelCount === 0 ? "No pull requests in this tab." : "No pull request in this tab carries all the chosen labels.";
}

interface BoardSectionProps {
  board: DesktopBoard;
  aiActive: boolean;
  dashboard: DashboardResult | null | undefined;
  unwrittenTexts: UnwrittenAiTexts;
  onOpenDetail: ((pullRequestId: string, opener: HTMLElement) => void) | undefined;
  /** Kept up to date with the cards shown, in board order, for the keyboard. */
  shownCardsRef: RefObject<readonly BoardCard[]>;
}

function BoardSection({ board, aiActive, dashboard, unwrittenTexts, onOpenDetail, shownCardsRef }: BoardSectionProps) {
  const view = useBoardView(board);
  // The "Snoozed" tab stands beside the status tabs; choosing one of those leaves it.
  const [showSnoozed, setShowSnoozed] = useState(false);
  const snoozed = board.snoozed ?? [];
  useOpenRequest(board, (request) => {
    setShowSnoozed(false);
    if (request.kind === "pull-request") {
      view.jumpToCard(request.pullRequestId);
    } else {
      view.clearLabels();
      view.setStatusFilter("your-move");
    }
  });
  useEffect(() => {
    shownCardsRef.current = showSnoozed ? [] : view.visibleCards;
  });
  useEffect(
    () => () => {
      shownCardsRef.current = [];
    },
    [shownCardsRef],
  );
  const aiCards = new Map<string, DashboardCard>((dashboard?.content.cards ?? []).map((card) => [card.pullRequestId, card]));
  return (
    <>
    {aiActive && (
      <AiPanels
        dashboard={dashboard ?? undefined}
        items={board.items}
        digest={board.digest}
        onJump={(pullRequestId) => {
          setShowSnoozed(false);
          view.jumpToCard(pullRequestId);
        }}
        notWrittenText={unwrittenTexts.panel}
      />
    )}
    <section aria-label="Pull requests" className="space-y-3">
      <FilterBar
        metrics={board.digest.metrics}
        statusFilter={view.statusFilter}
        onStatusFilter={(filter) => {
          setShowSnoozed(false);
          view.setStatusFilter(filter);
        }}
        snoozed={{
          count: snoozed.length,
          active: showSnoozed,
          onShow: () => {
            setShowSnoozed(true);
          },
        }}
        options={view.labelOptions}
        selectedKeys={view.selectedLabels}
        onToggle={view.toggleLabel}
        onClear={view.clearLabels}
      />
      {showSnoozed ? (
        <SnoozedList snoozed={snoozed} />
      ) : view.visibleCards.length === 0 ? (
        <p className="rounded-lg border border-dashed border-neutral-300 px-6 py-10 text-center text-sm text-neutral-500">
          {emptyCardListText(view.selectedLabels.length)}
        </p>
      ) : (
        <ul className="space-y-3">
          {view.visibleCards.map((card) => (
            // Cards out of view skip style, layout and paint until scrolled near.
            <li key={card.item.id} className="[contain-intrinsic-size:auto_7rem] [content-visibility:auto]">
              <PullRequestCard
                card={card}
                highlighted={card.item.id === view.highlightedId}
                aiActive={aiActive}
                aiCard={aiCards.get(card.item.id)}
                noAiBriefText={unwrittenTexts.card}
                onOpenDetail={onOpenDetail}
              />
            </li>
          ))}
        </ul>
      )}
    </section>
    </>
  );
}
