import { CircleCheck, Dot, GitCommitHorizontal, MessageSquare } from "lucide-react";
import type { ReactNode } from "react";
import type { BoardItem } from "../../bridge/board";
import type { PrBriefResult } from "../../bridge/pull-request";
import { Badge } from "../../ui/badge";
import { classNames } from "../../ui/class-names";
import { AiMarkdown } from "../ai";
import { changeIcon, moreThreadsText, nameAndLogin, shownThreads, threadBadge, type ChangeIcon } from "./detail-text";

const icons: Record<ChangeIcon, ReactNode> = {
  commit: <GitCommitHorizontal aria-hidden="true" className="size-4" />,
  check: <CircleCheck aria-hidden="true" className="size-4" />,
  speech: <MessageSquare aria-hidden="true" className="size-4" />,
  dot: <Dot aria-hidden="true" className="size-4" />,
};

function AiCard({ title, tone, children }: { title: string; tone?: "violet"; children: ReactNode }) {
  return (
    <section
      aria-label={title}
      className={classNames(
        "space-y-3 rounded-lg border p-5 shadow-xs",
        tone === "violet" ? "border-violet-200 bg-violet-50/40" : "border-border bg-surface",
      )}
    >
      <div className="flex items-center gap-2">
        <h3 className="text-sm font-semibold text-neutral-900">{title}</h3>
        <Badge tone="violet">AI</Badge>
      </div>
      {children}
    </section>
  );
}

/** The brief's three sections: what moved since the last look, what the change does, and where the threads stand. */
export function AiSections({ item, brief }: { item: BoardItem; brief: PrBriefResult }) {
  const { content } = brief;
  const threads = shownThreads(item.reviewThreads);
  const more = moreThreadsText(item.reviewThreads.length);
  const since =
    item.lastSeenAtIso !== undefined ? `Since you last looked · ${item.lastSeenAt}` : "Since you last looked";
  return (
    <div className="space-y-4">
      {content.sinceYouLooked.length > 0 && (
        <AiCard title={since} tone="violet">
          <ul className="space-y-2.5">
            {content.sinceYouLooked.map((entry, index) => (
              <li key={index} className="flex gap-2.5 text-sm">
                <span className="mt-0.5 text-violet-600">{icons[changeIcon(entry.kind)]}</span>
                <div className="min-w-0">
                  <span className="mr-1.5 text-xs font-medium text-violet-700 uppercase">{entry.kind}</span>
                  <AiMarkdown className="inline text-neutral-800">{entry.text}</AiMarkdown>
                  {entry.detail !== undefined && <AiMarkdown className="mt-0.5 text-xs text-neutral-500">{entry.detail}</AiMarkdown>}
                </div>
              </li>
            ))}
          </ul>
        </AiCard>
      )}
      <AiCard title="What this PR does">
        <AiMarkdown className="text-sm text-neutral-800">{content.whatThisDoes.overview}</AiMarkdown>
      </AiCard>
      {item.reviewThreads.length > 0 && (
        <AiCard title="Conversation so far">
          {content.conversation.overview !== "" && (
            <AiMarkdown className="text-sm text-neutral-800">{content.conversation.overview}</AiMarkdown>
          )}
          <ul className="space-y-2">
            {threads.map((thread) => {
              const badge = threadBadge(thread);
              const note = content.conversation.threads.find((entry) => entry.file === thread.excerpt);
              return (
                <li key={thread.id} className="rounded-md border border-border bg-neutral-50/60 px-3 py-2 text-sm">
                  <div className="flex flex-wrap items-center gap-2">
                    <code className="truncate text-xs text-neutral-700">{thread.excerpt}</code>
                    <Badge tone={badge.tone}>{badge.text}</Badge>
                    {thread.isOutdated && <Badge tone="slate">outdated by new commits</Badge>}
                  </div>
                  {note !== undefined && <AiMarkdown className="mt-1 text-neutral-800">{note.note}</AiMarkdown>}
                  <p className="mt-1 text-xs text-neutral-500">
                    {thread.lastActorLogin !== undefined
                      ? `${nameAndLogin(thread.lastActorLogin, thread.lastActorName)} replied last`
                      : "no replies yet"}
                  </p>
                </li>
              );
            })}
          </ul>
          {more !== undefined && <p className="text-xs text-neutral-500">{more}</p>}
        </AiCard>
      )}
    </div>
  );
}
