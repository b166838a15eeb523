import { ExternalLink as ExternalLinkIcon } from "lucide-react";
import type { DashboardResult } from "../../bridge/ai-dashboard";
import type { BoardDigest, BoardItem } from "../../bridge/board";
import { Badge } from "../../ui/badge";
import { classNames } from "../../ui/class-names";
import { AiMarkdown } from "../ai";
import { PullRequestLink } from "../links";
import { agendaRows, kindBadge, movementCaption, movementRows } from "./ai-panel-rows";
import { Avatar } from "./avatar";

interface AiPanelsProps {
  dashboard: DashboardResult | null | undefined;
  items: BoardItem[];
  digest: BoardDigest;
  onJump: (pullRequestId: string) => void;
  /** What a panel says while the AI has not written it. */
  notWrittenText: string;
}

/** "Start here" and "What moved", side by side in the ratio 55 to 45. */
export function AiPanels({ dashboard, items, digest, onJump, notWrittenText }: AiPanelsProps) {
  const content = dashboard?.content;
  return (
    <div className="grid grid-cols-1 gap-4 md:grid-cols-[55fr_45fr]">
      <section aria-label="Start here" className="rounded-lg border border-border bg-surface px-5 py-4 shadow-xs">
        <h2 className="text-sm font-semibold text-neutral-900">Start here</h2>
        {content === undefined ? (
          <p className="mt-2 text-sm text-neutral-500">{notWrittenText}</p>
        ) : (
          <>
            <AiMarkdown className="mt-2 text-sm text-neutral-700">{content.startHere.headline}</AiMarkdown>
            <ol className="mt-3 space-y-2.5">
              {agendaRows(content, items, digest.items).map((row) => {
                const badge = kindBadge(row.kind);
                return (
                  <li key={row.item.id} className="flex items-start gap-2.5 text-sm">
                    <span
                      className={classNames(
                        "mt-0.5 inline-flex size-5 shrink-0 items-center justify-center rounded-full text-[0.6875rem] font-semibold",
                        row.stalled ? "bg-rose-100 text-rose-700" : "bg-neutral-100 text-neutral-600",
                      )}
                    >
                      {row.rank}
                    </span>
                    <div className="min-w-0 flex-1">
                      <div className="flex flex-wrap items-center gap-1.5">
                        <PullRequestChip item={row.item} onJump={onJump} />
                        <Badge tone={badge.tone}>{badge.text}</Badge>
                        {row.moved && (
                          <span
                            title="Moved since your last visit"
                            aria-label="Moved since your last visit"
                            className="size-2 rounded-full bg-violet-500"
                          />
                        )}
                      </div>
                      <AiMarkdown className="mt-1 text-neutral-700">{row.why}</AiMarkdown>
                    </div>
                  </li>
                );
              })}
            </ol>
            {content.startHere.remainder !== undefined && (
              <AiMarkdown className="mt-3 border-t border-neutral-200 pt-3 text-sm text-neutral-600">
                {content.startHere.remainder}
              </AiMarkdown>
            )}
          </>
        )}
      </section>
      <section aria-label="What moved" className="rounded-lg border border-border bg-surface px-5 py-4 shadow-xs">
        <div className="flex items-baseline gap-2">
          <h2 className="text-sm font-semibold text-neutral-900">What moved</h2>
          <span className="text-xs text-neutral-500">{movementCaption(digest.metrics.sinceVisitLabel)}</span>
        </div>
        {content === undefined ? (
          <p className="mt-2 text-sm text-neutral-500">{notWrittenText}</p>
        ) : content.whatMoved.entries.length === 0 ? (
          <p className="mt-2 text-sm text-neutral-500">Nothing moved since your last visit.</p>
        ) : (
          <ul className="mt-3 space-y-3">
            {movementRows(content, items).map((row) => {
              const byAuthor = row.actor.toLowerCase() === row.item.authorLogin.toLowerCase();
              return (
                <li key={row.item.id} className="text-sm">
                  <div className="flex flex-wrap items-center gap-1.5">
                    <Avatar login={row.actor} imageUrl={byAuthor ? row.item.authorAvatarUrl : undefined} className="size-5 text-[0.5rem]" />
                    <span className="font-semibold text-neutral-900">{row.actor}</span>
                    <AiMarkdown className="text-neutral-700 [&>p]:inline">{row.headline}</AiMarkdown>
                    <PullRequestChip item={row.item} onJump={onJump} />
                  </div>
                  <p className="mt-1 text-xs text-neutral-500">
                    {row.consequence} · {row.item.updatedAt}
                  </p>
                </li>
              );
            })}
          </ul>
        )}
      </section>
    </div>
  );
}

/** A pull request named in an AI panel: jumps to its card, with a link to GitHub beside it. */
function PullRequestChip({ item, onJump }: { item: BoardItem; onJump: (pullRequestId: string) => void }) {
  const name = `${item.repository} #${String(item.number)}`;
  return (
    <span className="inline-flex max-w-full items-center gap-0.5">
      <button
        type="button"
        title={`${item.title} · ${name}`}
        onClick={() => {
          onJump(item.id);
        }}
        className="inline-flex max-w-72 items-center gap-1.5 rounded-full border border-neutral-200 bg-surface py-0.5 pr-2 pl-0.5 text-xs text-neutral-800 hover:border-violet-300 hover:bg-violet-50"
      >
        <Avatar login={item.authorLogin} imageUrl={item.authorAvatarUrl} className="size-5 text-[0.5rem]" />
        <span className="truncate">{item.title}</span>
        <span className="shrink-0 text-neutral-500">#{item.number}</span>
      </button>
      <PullRequestLink
        url={item.url}
        repository={item.repository}
        number={item.number}
        aria-label={`Open ${name} on GitHub`}
        className="inline-flex size-6 items-center justify-center rounded-md text-neutral-500 hover:bg-neutral-100 hover:text-neutral-900"
      >
        <ExternalLinkIcon aria-hidden="true" className="size-3.5" />
      </PullRequestLink>
    </span>
  );
}
