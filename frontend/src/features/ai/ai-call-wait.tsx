import { useQuery } from "@tanstack/react-query";
import type { ReactNode } from "react";
import { aiCallStatusQuery } from "../../bridge/ai-status";

// The status describes the whole process, not one call: these are mounted only
// while the caller's own short call is pending, which is when the poll runs
// and the only time "waiting" is about that call.

/**
 * What a pending short AI call (brief, chat answer, dashboard) shows: the
 * core's waiting sentence while every short slot is taken, else `fallback`.
 * REQUIRES: rendered only while the call is pending.
 */
export function AiCallWaitText({ fallback }: { fallback: ReactNode }) {
  const statusText = useQuery(aiCallStatusQuery).data?.statusText ?? null;
  return <>{statusText ?? fallback}</>;
}

/**
 * The waiting sentence as a line of its own, for a pending state that is only
 * a busy button; nothing while the call is not waiting.
 * REQUIRES: rendered only while the call is pending.
 */
export function AiCallWaitNote({ className }: { className?: string }) {
  const statusText = useQuery(aiCallStatusQuery).data?.statusText ?? null;
  if (statusText === null) return null;
  return (
    <p role="status" className={className ?? "text-sm text-neutral-500"}>
      {statusText}
    </p>
  );
}
