import { ExternalLink as ExternalLinkIcon } from "lucide-react";
import type { ReactNode } from "react";
import type { BoardItem } from "../../bridge/board";
import { classNames } from "../../ui/class-names";
import { buttonClasses } from "../../ui/styles";
import { PullRequestLink } from "../links";
import { Avatar } from "../dashboard/avatar";
import { catchUpText, checksText, decisionWord, latestPushes, nameAndLogin, roundsText, sizeText } from "./detail-text";

function Row({ label, children }: { label: ReactNode; children: ReactNode }) {
  return (
    <div className="flex items-start justify-between gap-3 py-1.5 text-sm">
      <dt className="min-w-0 text-neutral-500">{label}</dt>
      <dd className="text-right text-neutral-800">{children}</dd>
    </div>
  );
}

const checkTones = { failure: "text-rose-600", success: "text-emerald-600", pending: "text-neutral-500" } as const;

/** Catch up, the GitHub facts at a glance, and the latest pushes. */
export function SideColumn({ item }: { item: BoardItem }) {
  const pushes = latestPushes(item);
  return (
    <div className="space-y-4">
      <section aria-label="Catch up" className="rounded-lg border border-border bg-surface p-5 shadow-xs">
        <h3 className="mb-3 text-sm font-semibold text-neutral-900">Catch up</h3>
        <PullRequestLink url={item.url} repository={item.repository} number={item.number} className={classNames(buttonClasses("primary", "md"), "w-full justify-center")}>
          <ExternalLinkIcon aria-hidden="true" className="size-4" />
          {catchUpText(item.unseenEventCount)}
        </PullRequestLink>
      </section>

      <section aria-label="From GitHub" className="rounded-lg border border-border bg-surface p-5 shadow-xs">
        <h3 className="mb-2 text-sm font-semibold text-neutral-900">From GitHub</h3>
        <dl className="divide-y divide-neutral-100">
          <Row label="opened">
            {item.openedAt} by {nameAndLogin(item.authorLogin, item.authorName)}
          </Row>
          {item.size !== undefined && <Row label="size">{sizeText(item.size)}</Row>}
          {item.checks !== undefined && (
            <Row label="checks">
              <span className={checkTones[item.checks.state]}>{checksText(item.checks)}</span>
            </Row>
          )}
          <Row label="your review">{decisionWord(item.userLastReviewDecision)}</Row>
          {item.otherReviewers.map((reviewer) => (
            <Row
              key={reviewer.login}
              label={
                <span className="inline-flex items-center gap-2">
                  <Avatar login={reviewer.login} imageUrl={reviewer.avatarUrl} className="size-5" />
                  {nameAndLogin(reviewer.login, reviewer.name)}
                </span>
              }
            >
              {decisionWord(reviewer.decision)}
            </Row>
          ))}
          {item.reviewRounds > 0 && <Row label="rounds of changes">{roundsText(item.reviewRounds)}</Row>}
        </dl>
      </section>

      {pushes.length > 0 && (
        <section aria-label="Latest pushes" className="rounded-lg border border-border bg-surface p-5 shadow-xs">
          <h3 className="mb-2 text-sm font-semibold text-neutral-900">Latest pushes</h3>
          <ul className="space-y-1.5 text-sm text-neutral-700">
            {pushes.map((event) => (
              <li key={event.id}>
                {event.action} · <span className="text-neutral-500">{event.occurredAt}</span>
              </li>
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}
