import { Bot, MessageSquare } from "lucide-react";
import type { DiffReviewThread, ReviewFinding } from "../../bridge/code-review";
import { AiMarkdown } from "../ai/ai-markdown";
import { Avatar } from "../dashboard/avatar";
import { ExternalLink } from "../links/external-link";
import { Markdown } from "../markdown/markdown";
import { Badge, type BadgeTone } from "../../ui/badge";
import { classNames } from "../../ui/class-names";
import { findingLocationText, type Remark } from "./diff-model";
import { relativeTimeText } from "./relative-time";

const priorityBorder: Record<ReviewFinding["priority"], string> = {
  high: "border-rose-300",
  medium: "border-violet-300",
  low: "border-slate-300",
};

const categoryTone: Record<ReviewFinding["category"], BadgeTone> = {
  bug: "rose",
  security: "rose",
  testing: "sky",
  ux: "indigo",
  convention: "slate",
  performance: "amber",
  other: "neutral",
};

const categoryClass: Partial<Record<ReviewFinding["category"], string>> = {
  bug: "bg-red-50 text-red-700 ring-red-200",
  testing: "bg-cyan-50 text-cyan-700 ring-cyan-200",
};

function categoryProps(category: ReviewFinding["category"]): { className?: string } {
  const className = categoryClass[category];
  return className === undefined ? {} : { className };
}

/** A finding of the local AI review: beside its line (indented) or in the full list (with its location). */
export function FindingCard({
  finding,
  reviewer,
  generatedAt,
  anchorId,
  inList = false,
}: {
  finding: ReviewFinding;
  reviewer: string;
  generatedAt: string;
  anchorId?: string;
  inList?: boolean;
}) {
  return (
    <article
      id={anchorId}
      tabIndex={anchorId === undefined ? undefined : -1}
      className={classNames(
        "space-y-2 rounded-md border-l-4 border bg-surface p-3 text-sm shadow-xs",
        priorityBorder[finding.priority],
        inList ? "" : "ml-6",
      )}
    >
      <header className="flex flex-wrap items-center gap-2 text-xs text-neutral-500">
        <span aria-hidden="true" className="inline-flex size-6 items-center justify-center rounded-full bg-violet-100 text-violet-700">
          <Bot className="size-4" />
        </span>
        <span className="font-semibold text-neutral-800">{reviewer}</span>
        <span>commented {relativeTimeText(generatedAt)}</span>
        <Badge tone="violet">Local AI · not on GitHub</Badge>
      </header>
      <div className="flex flex-wrap items-center gap-2">
        <strong className="text-neutral-900">{finding.title}</strong>
        <Badge tone={categoryTone[finding.category]} {...categoryProps(finding.category)}>
          {finding.category}
        </Badge>
        <Badge tone={finding.priority === "high" ? "rose" : finding.priority === "medium" ? "violet" : "slate"}>
          {finding.priority}
        </Badge>
        <span className="text-xs text-neutral-500 tabular-nums">{Math.round(finding.confidence * 100)}%</span>
        {inList && finding.location !== null && (
          <span className="font-mono text-xs text-neutral-600">{findingLocationText(finding)}</span>
        )}
      </div>
      <AiMarkdown>{finding.body}</AiMarkdown>
    </article>
  );
}

function isHttps(url: string | undefined): url is string {
  return url?.startsWith("https://") === true;
}

/** A GitHub review conversation: open while unresolved, folded once resolved. */
export function GithubConversation({ thread, anchorId }: { thread: DiffReviewThread; anchorId: string }) {
  const count = thread.comments.length;
  return (
    <details id={anchorId} tabIndex={-1} open={!thread.isResolved} className="rounded-md border border-border bg-surface text-sm">
      <summary className="flex cursor-pointer items-center gap-2 px-3 py-2">
        <MessageSquare aria-hidden="true" className="size-4 text-neutral-500" />
        <span className="font-medium text-neutral-800">GitHub conversation</span>
        {thread.isResolved ? <Badge tone="emerald">Resolved</Badge> : <Badge tone="sky">Unresolved</Badge>}
        {thread.isOutdated && <Badge tone="neutral">Outdated</Badge>}
        <span className="ml-auto text-xs text-neutral-500">
          {count} {count === 1 ? "comment" : "comments"}
        </span>
      </summary>
      <div className="space-y-3 border-t border-border px-3 py-2">
        {count === 0 ? (
          <p className="text-neutral-500">GitHub did not return the comments in this conversation.</p>
        ) : (
          thread.comments.map((comment) => (
            <div key={comment.id} className="space-y-1">
              <div className="flex flex-wrap items-center gap-2 text-xs text-neutral-500">
                <Avatar login={comment.authorLogin} imageUrl={comment.authorAvatarUrl} className="size-5" />
                <strong className="text-neutral-800">{comment.authorName ?? comment.authorLogin}</strong>
                {comment.authorName !== undefined && <span>@{comment.authorLogin}</span>}
                <span>commented {relativeTimeText(comment.createdAt)}</span>
                {comment.updatedAt !== undefined && comment.updatedAt !== comment.createdAt && <span>edited</span>}
                {isHttps(comment.url) && (
                  <ExternalLink
                    href={comment.url}
                    aria-label={`Open ${comment.authorLogin}'s comment on GitHub`}
                    className="ml-auto text-indigo-700 hover:underline"
                  >
                    Open on GitHub
                  </ExternalLink>
                )}
              </div>
              <Markdown>{comment.body}</Markdown>
            </div>
          ))
        )}
      </div>
    </details>
  );
}

/**
 * A remark beside its line, or (`inList`) in a conversations list, where a
 * finding drops the indent and names its location since no line shows it.
 */
export function RemarkView({
  remark,
  reviewer,
  generatedAt,
  inList = false,
}: {
  remark: Remark;
  reviewer: string;
  generatedAt: string;
  inList?: boolean;
}) {
  if (remark.kind === "thread") return <GithubConversation thread={remark.placed.thread} anchorId={remark.placed.anchorId} />;
  return (
    <FindingCard
      finding={remark.placed.finding}
      reviewer={reviewer}
      generatedAt={generatedAt}
      anchorId={remark.placed.anchorId}
      inList={inList}
    />
  );
}

/** A titled list of remarks; not shown when empty. */
export function ConversationList({
  title = "GitHub review conversations",
  remarks,
  reviewer,
  generatedAt,
}: {
  title?: string;
  remarks: Remark[];
  reviewer: string;
  generatedAt: string;
}) {
  if (remarks.length === 0) return null;
  return (
    <section aria-label={title} className="space-y-2">
      <h4 className="text-sm font-medium text-neutral-700">{title}</h4>
      {remarks.map((remark) => (
        <RemarkView key={remark.placed.anchorId} remark={remark} reviewer={reviewer} generatedAt={generatedAt} inList />
      ))}
    </section>
  );
}
