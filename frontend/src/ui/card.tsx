import type { HTMLAttributes, ReactNode } from "react";
import { classNames } from "./class-names";

export function Card({ className, ...rest }: HTMLAttributes<HTMLElement>) {
  return (
    <section
      className={classNames("rounded-lg border border-border bg-surface p-5 shadow-xs", className)}
      {...rest}
    />
  );
}

export interface CardHeaderProps {
  /** The small upper-case line above the heading. */
  caption?: ReactNode;
  heading: ReactNode;
  /** Shown beside the caption, e.g. a status badge. */
  badge?: ReactNode;
  children?: ReactNode;
}

export function CardHeader({ caption, heading, badge, children }: CardHeaderProps) {
  return (
    <div className="mb-4 space-y-1">
      {caption !== undefined && (
        <div className="flex items-center gap-2">
          <p className="text-xs font-semibold tracking-wide text-neutral-500 uppercase">{caption}</p>
          {badge}
        </div>
      )}
      <h2 className="text-base font-semibold text-neutral-900">{heading}</h2>
      {children !== undefined && <div className="text-sm text-neutral-600">{children}</div>}
    </div>
  );
}
