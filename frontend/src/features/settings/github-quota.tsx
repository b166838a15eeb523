import { useQuery } from "@tanstack/react-query";
import { statusReportQuery } from "../../bridge/status-report";
import { classNames } from "../../ui/class-names";
import { useNow } from "../sync";
import { quotaLine } from "./quota-lines";

/** GitHub's quota as the latest sync saw it, as `quorvane-cli status` shows it; amber when little is left. */
export function GithubQuota() {
  const report = useQuery(statusReportQuery);
  // A reset that passes while Settings is open turns the line to "full again".
  const now = useNow();
  if (report.data === undefined) return null;
  const limits = report.data.githubRateLimits;
  const lines = [quotaLine("REST requests", limits.rest, now), quotaLine("GraphQL points", limits.graphql, now)];
  return (
    <section aria-label="GitHub quota" className="mt-4 space-y-1 border-t border-border pt-4 text-sm">
      <h3 className="text-xs font-semibold tracking-wide text-neutral-500 uppercase">GitHub quota</h3>
      <dl className="space-y-0.5">
        {lines.map((line) => (
          <div key={line.label} className="flex flex-wrap gap-x-2">
            <dt className="font-medium text-neutral-700">{line.label}</dt>
            <dd className={classNames(line.low ? "font-medium text-amber-700" : "text-neutral-600")} data-low={line.low || undefined}>
              {line.text}
            </dd>
          </div>
        ))}
      </dl>
      {lines.some((line) => line.low) && (
        <p className="text-xs text-amber-700">Less than a fifth is left: syncs may wait until the quota resets.</p>
      )}
    </section>
  );
}
