import { Link } from "@tanstack/react-router";
import { RefreshCw, Sparkles } from "lucide-react";
import type { BoardItem } from "../../bridge/board";
import { Badge } from "../../ui/badge";
import { Button } from "../../ui/button";
import { classNames } from "../../ui/class-names";
import { ErrorBand, Skeleton } from "../../ui/feedback";
import { buttonClasses } from "../../ui/styles";
import { AiCallWaitNote, AiMarkdown } from "../ai";
import { StructuralTurnChip } from "../turn";
import { agoText, statusChip, turnFrame, turnHeading } from "./detail-text";
import type { PrBriefState } from "./use-pr-brief";

const frames = {
  indigo: "border-indigo-200 bg-indigo-50/60",
  teal: "border-teal-200 bg-teal-50/60",
  muted: "border-border bg-surface",
} as const;

export const generateBriefText =
  "Generate a brief for this PR. Sends its metadata, diff, threads, and comments to your AI provider — nothing is sent until you ask; afterwards background updates keep it current when the PR changes.";
export const aiOffText =
  "Turn on AI mode in Settings to generate a brief — whose turn it is, what this PR does, where the conversation stands, and what to do next.";

/** Whose move it is and why, with the brief's narrative when there is one. */
export function TurnPanel({ item, brief, nowMs }: { item: BoardItem; brief: PrBriefState; nowMs: number }) {
  const heading = turnHeading(item);
  const chip = statusChip(item);
  const result = brief.brief;
  return (
    <section aria-label={heading.title} className={classNames("space-y-3 rounded-lg border p-5 shadow-xs", frames[turnFrame(item)])}>
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div>
          <h2 className="text-lg font-semibold text-neutral-900">{heading.title}</h2>
          <p className="text-sm text-neutral-500">{heading.subtitle}</p>
        </div>
        <div className="flex items-center gap-2">
          {brief.ai === "inactive" && <StructuralTurnChip item={item} />}
          <Badge tone={chip.tone}>{chip.text}</Badge>
          {result !== undefined && (
            <Button
              size="sm"
              busy={brief.generating}
              icon={<RefreshCw aria-hidden="true" className="size-3.5" />}
              onClick={brief.generate}
            >
              Regenerate
            </Button>
          )}
        </div>
      </div>

      {/* With AI off the derived reason is the whole story; the panel has room to say it. */}
      {brief.ai === "inactive" && item.reason !== "" && <p className="text-sm text-neutral-700">{item.reason}</p>}

      {item.turnRationale !== undefined && item.turnRationale !== "" && (
        <p className="text-sm text-neutral-700">
          {item.turnRationale}
          {item.turnConfidence === "low" && <span className="text-neutral-500"> (tentative)</span>}
        </p>
      )}

      {result !== undefined ? (
        <div className="space-y-2">
          <AiMarkdown className="text-sm text-neutral-800">{result.content.yourMove}</AiMarkdown>
          <p className="flex flex-wrap items-center gap-1.5 text-xs text-neutral-500">
            <span>AI-generated · may be inaccurate</span>
            <span aria-hidden="true">·</span>
            <span>
              Generated {agoText(result.generatedAt, nowMs)} · {result.model}
            </span>
            {result.isStale && <Badge tone="amber">This PR changed since the brief</Badge>}
          </p>
        </div>
      ) : brief.loading ? (
        <Skeleton className="h-16" />
      ) : brief.ai === "active" ? (
        <div className="flex flex-wrap items-center justify-between gap-3">
          <p className="max-w-2xl text-sm text-neutral-600">{generateBriefText}</p>
          <Button variant="primary" busy={brief.generating} icon={<Sparkles aria-hidden="true" className="size-4" />} onClick={brief.generate}>
            Generate brief
          </Button>
        </div>
      ) : brief.ai === "inactive" ? (
        <div className="flex flex-wrap items-center justify-between gap-3">
          <p className="max-w-2xl text-sm text-neutral-600">{aiOffText}</p>
          <Link to="/settings" className={buttonClasses("secondary", "md")}>
            Open settings
          </Link>
        </div>
      ) : null}

      {brief.generating && <AiCallWaitNote />}
      {brief.readFailure !== undefined && result === undefined && <ErrorBand message={brief.readFailure} />}
      {brief.failure !== undefined && !brief.generating && <ErrorBand message={brief.failure} onRetry={brief.generate} />}
    </section>
  );
}
