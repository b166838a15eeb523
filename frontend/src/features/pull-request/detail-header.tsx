import { Link } from "@tanstack/react-router";
import { ExternalLink as ExternalLinkIcon, House, X } from "lucide-react";
import type { BoardItem, Snooze } from "../../bridge/board";
import { Button } from "../../ui/button";
import { buttonClasses } from "../../ui/styles";
import { labelChipColors } from "../board/label-chip";
import { Avatar } from "../dashboard/avatar";
import { PullRequestLink } from "../links";
import { SnoozeControl } from "../snooze";
import { detailLabelText, nameAndLogin } from "./detail-text";

export interface DetailHeaderProps {
  item: BoardItem;
  /** In the drawer: closes it. On the route the header leads home instead. */
  onClose?: (() => void) | undefined;
  /** The pull request's snooze while it holds (null when none, absent while unknown). */
  snooze?: Snooze | null | undefined;
}

export function DetailHeader({ item, onClose, snooze }: DetailHeaderProps) {
  return (
    <header className="flex flex-wrap items-start gap-4">
      {onClose !== undefined ? (
        <Button variant="ghost" size="sm" aria-label="Close pull request details" icon={<X aria-hidden="true" className="size-4" />} onClick={onClose}>
          Close
        </Button>
      ) : (
        <Link to="/" className={buttonClasses("ghost", "sm")}>
          <House aria-hidden="true" className="size-4" />
          Home
        </Link>
      )}
      <div className="min-w-0 flex-1 space-y-1.5">
        <p className="flex flex-wrap items-center gap-1.5 text-xs text-neutral-500">
          <span className="font-medium text-neutral-700">
            {item.repository} #{item.number}
          </span>
          <span aria-hidden="true">·</span>
          <span className="inline-flex items-center gap-1.5">
            opened by
            <Avatar login={item.authorLogin} imageUrl={item.authorAvatarUrl} className="size-5" />
            {nameAndLogin(item.authorLogin, item.authorName)}
          </span>
          <span aria-hidden="true">·</span>
          <span>active {item.updatedAt}</span>
        </p>
        <h1 className="text-xl font-semibold text-pretty text-neutral-900">{item.title}</h1>
        {item.labels.length > 0 && (
          <ul aria-label="Labels" className="flex flex-wrap gap-1.5">
            {item.labels.map((label, index) => {
              const colors = labelChipColors(label.color);
              const text = detailLabelText(label);
              return (
                <li
                  key={`${String(index)}:${label.name}`}
                  title={text}
                  aria-label={text}
                  className="inline-flex max-w-48 items-center truncate rounded-full border border-neutral-200 bg-neutral-100 px-2 py-px text-[0.6875rem] leading-4 font-medium text-neutral-700"
                  style={colors === undefined ? undefined : { backgroundColor: colors.background, borderColor: colors.border, color: colors.text }}
                >
                  {label.name}
                </li>
              );
            })}
          </ul>
        )}
      </div>
      <div className="flex flex-wrap items-center gap-2">
        <SnoozeControl pullRequestId={item.id} title={item.title} snooze={snooze} />
        <PullRequestLink url={item.url} repository={item.repository} number={item.number} className={buttonClasses("secondary", "sm")}>
          <ExternalLinkIcon aria-hidden="true" className="size-4" />
          Open in GitHub
        </PullRequestLink>
      </div>
    </header>
  );
}
