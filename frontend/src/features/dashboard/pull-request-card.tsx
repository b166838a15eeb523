import { ExternalLink as ExternalLinkIcon, Maximize2, Sparkles } from "lucide-react";
import { memo } from "react";
import type { DashboardCard } from "../../bridge/ai-dashboard";
import { Badge } from "../../ui/badge";
import { classNames } from "../../ui/class-names";
import { AiMarkdown } from "../ai";
import { PullRequestLink } from "../links";
import { cardElementId, cardLabels, type BoardCard } from "../board/board-filters";
import { cardFacts, type FactTone } from "../board/card-facts";
import { CardMenu } from "../snooze";
import { StructuralTurnChip } from "../turn";
import { Avatar } from "./avatar";
import { LabelChip } from "./label-chip";

const factTones: Record<FactTone, string> = {
  plain: "text-neutral-600",
  failure: "font-medium text-rose-600",
  success: "font-medium text-emerald-600",
  pending: "text-neutral-500",
};

export interface PullRequestCardProps {
  card: BoardCard;
  /** Drawn with the violet ring a jump to this card leaves for a moment. */
  highlighted: boolean;
  /** While AI is active the card shows its AI summary, or a note that none is written yet. */
  aiActive?: boolean;
  aiCard?: DashboardCard | undefined;
  /** What the card says while AI is active and the AI has not summarized it. */
  noAiBriefText: string;
  /** With the "Pull request detail" preview on: opens the drawer, naming the control that asked. */
  onOpenDetail?: ((pullRequestId: string, opener: HTMLElement) => void) | undefined;
}

/** One pull request on the board: whose move it is, how long it waited and what changed. */
export const PullRequestCard = memo(function PullRequestCard({
  card,
  highlighted,
  aiActive = false,
  aiCard,
  noAiBriefText,
  onOpenDetail,
}: PullRequestCardProps) {
  const { item, digest } = card;
  // Only an AI verdict earns the turn badge and the tint; the structural turn is
  // already what the tabs sort by, and repeating it on every card would be noise.
  const inferredMove = item.turnInferred ? item.waitingOn : "none";
  const author = item.authorName === undefined || item.authorName === "" ? item.authorLogin : `${item.authorName} (${item.authorLogin})`;
  const pullRequestName = `${item.repository} #${String(item.number)}`;
  const labels = cardLabels(item);

  return (
    <article
      id={cardElementId(item.id)}
      aria-label={item.title}
      // The board's j/k keys move the focus from card to card.
      tabIndex={-1}
      className={classNames(
        "rounded-lg border p-4 shadow-xs transition-shadow duration-300",
        inferredMove === "you" && "border-indigo-200 bg-indigo-50/50",
        inferredMove === "author" && "border-teal-200 bg-teal-50/50",
        inferredMove === "none" && "border-border bg-surface",
        highlighted && "ring-2 ring-violet-500 ring-offset-2",
      )}
    >
      <div className="flex items-start justify-between gap-3">
        <div className="flex min-w-0 flex-wrap items-center gap-2">
          <span title={`Opened by ${author}`} className="rounded-full">
            <Avatar login={item.authorLogin} imageUrl={item.authorAvatarUrl} />
          </span>
          {/* With AI off the derived turn is all there is, so the card names it, muted. */}
          {!aiActive && <StructuralTurnChip item={item} />}
          {inferredMove === "you" && <Badge tone="indigo">Your move</Badge>}
          {inferredMove === "author" && <Badge tone="teal">Waiting on author</Badge>}
          {item.turnInferred && item.waitingUrgency !== "none" && (
            <Badge tone="amber">
              {item.waitingUrgency === "overdue" ? "stalled" : "aging"} {item.waitingAge} · on {item.waitingOn}
            </Badge>
          )}
        </div>
        <div className="flex shrink-0 items-center gap-1.5 text-xs text-neutral-500">
          <span className="font-medium text-neutral-700">{pullRequestName}</span>
          <span aria-hidden="true">·</span>
          <span>active {item.updatedAt}</span>
          {onOpenDetail !== undefined && (
            <button
              type="button"
              aria-label={`Expand ${pullRequestName} details`}
              title="Expand details"
              onClick={(event) => {
                onOpenDetail(item.id, event.currentTarget);
              }}
              className="ml-1 inline-flex size-7 items-center justify-center rounded-md text-neutral-500 hover:bg-neutral-100 hover:text-neutral-900"
            >
              <Maximize2 aria-hidden="true" className="size-4" />
            </button>
          )}
          <PullRequestLink
            url={item.url}
            repository={item.repository}
            number={item.number}
            aria-label={`Open ${pullRequestName} on GitHub`}
            className="ml-1 inline-flex size-7 items-center justify-center rounded-md text-neutral-500 hover:bg-neutral-100 hover:text-neutral-900"
          >
            <ExternalLinkIcon aria-hidden="true" className="size-4" />
          </PullRequestLink>
          <CardMenu pullRequestId={item.id} title={item.title} pullRequestName={pullRequestName} />
        </div>
      </div>

      <h3 className="mt-2 text-[0.9375rem] leading-snug font-semibold text-pretty text-neutral-900">
        {onOpenDetail !== undefined ? (
          <button
            type="button"
            className="text-left hover:text-indigo-700 hover:underline"
            onClick={(event) => {
              onOpenDetail(item.id, event.currentTarget);
            }}
          >
            {item.title}
          </button>
        ) : (
          item.title
        )}
      </h3>

      {aiActive && <AiCardBox card={aiCard} notWrittenText={noAiBriefText} />}

      <div className="mt-2.5 flex flex-wrap items-center gap-x-2 gap-y-1.5 text-xs">
        {cardFacts(digest).map((fact, index) => (
          <span key={fact.key} className="inline-flex items-center gap-2">
            {index > 0 && (
              <span aria-hidden="true" className="text-neutral-300">
                ·
              </span>
            )}
            <span className={factTones[fact.tone]}>{fact.text}</span>
          </span>
        ))}
        {labels.length > 0 && (
          <>
            <span aria-hidden="true" className="mx-0.5 h-3.5 w-px bg-neutral-200" />
            {labels.map((label, index) => (
              <LabelChip key={`${String(index)}:${label.name}`} label={label} />
            ))}
          </>
        )}
      </div>
    </article>
  );
});

function AiCardBox({ card, notWrittenText }: { card: DashboardCard | undefined; notWrittenText: string }) {
  if (card === undefined) return <p className="mt-2 text-xs text-neutral-500">{notWrittenText}</p>;
  return (
    <div className="mt-2 space-y-2">
      <AiMarkdown className="text-sm text-neutral-700">{card.summary}</AiMarkdown>
      <div className="grid grid-cols-1 gap-2 sm:grid-cols-2">
        <div className="rounded-md border border-violet-200 bg-violet-50/60 px-3 py-2">
          <p className="flex items-center gap-1 text-[0.6875rem] font-semibold tracking-wide text-violet-700 uppercase">
            <Sparkles aria-hidden="true" className="size-3" />
            Since you looked
          </p>
          <AiMarkdown className="mt-1 text-sm text-neutral-700">{card.sinceYouLooked}</AiMarkdown>
        </div>
        <div className="rounded-md border border-neutral-200 bg-neutral-50 px-3 py-2">
          <p className="text-[0.6875rem] font-semibold tracking-wide text-neutral-600 uppercase">What's next</p>
          <AiMarkdown className="mt-1 text-sm text-neutral-700">{card.nextAction}</AiMarkdown>
        </div>
      </div>
    </div>
  );
}
