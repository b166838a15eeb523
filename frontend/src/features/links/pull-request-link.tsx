import type { ReactNode } from "react";
import { classNames } from "../../ui/class-names";
import { ExternalLink } from "./external-link";
import { pullRequestWebUrl } from "./pull-request-url";

export interface PullRequestLinkProps {
  url: string;
  repository: string;
  number: number;
  className?: string;
  children: ReactNode;
  "aria-label"?: string;
}

/** A link to the pull request on GitHub, or a disabled one when its address fails the checks. */
export function PullRequestLink({ url, repository, number, className, children, ...rest }: PullRequestLinkProps) {
  const safeUrl = pullRequestWebUrl(url, repository, number);
  if (safeUrl === undefined) {
    return (
      <a role="link" aria-disabled="true" className={classNames(className, "cursor-not-allowed opacity-50")} {...rest}>
        {children}
      </a>
    );
  }
  return (
    <ExternalLink href={safeUrl} className={className} {...rest}>
      {children}
    </ExternalLink>
  );
}
