import type { AnchorHTMLAttributes, MouseEvent } from "react";
import { openUrl } from "../../bridge/commands";
import { isInsideHost } from "../../bridge/host";

export interface ExternalLinkProps extends Omit<AnchorHTMLAttributes<HTMLAnchorElement>, "href" | "target" | "rel"> {
  href: string;
}

/**
 * A link that leaves the app: in a new browsing context with no opener or
 * referrer, and inside the host through the user's default browser.
 */
export function ExternalLink({ href, onClick, ...rest }: ExternalLinkProps) {
  const handleClick = (event: MouseEvent<HTMLAnchorElement>) => {
    onClick?.(event);
    if (event.defaultPrevented || !isInsideHost()) return;
    event.preventDefault();
    openUrl(href).catch((failure: unknown) => {
      console.warn("could not open link", failure);
    });
  };
  return <a href={href} target="_blank" rel="noopener noreferrer" onClick={handleClick} {...rest} />;
}
