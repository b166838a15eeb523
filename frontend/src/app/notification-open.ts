import type { PreviewFeatures } from "../bridge/preferences";

/** Where the page goes when the user clicks a desktop notification. */
export type NotificationDestination =
  | { to: "/pull-requests/$pullRequestId"; params: { pullRequestId: string } }
  | { to: "/"; search: { focus: string } | { tab: "your-move" } };

/**
 * The destination of "open-pull-request" ({ key }: the pull request's id) or
 * "open-your-move": the pull request's detail view when that preview is on,
 * else its card on the dashboard; the dashboard's "Your move" tab for
 * several. Nothing for a payload that names no pull request.
 */
export function notificationDestination(
  event: "open-pull-request" | "open-your-move",
  payload: unknown,
  previews: PreviewFeatures,
): NotificationDestination | undefined {
  if (event === "open-your-move") return { to: "/", search: { tab: "your-move" } };
  const key = typeof payload === "object" && payload !== null ? (payload as { key?: unknown }).key : undefined;
  if (typeof key !== "string" || key === "") return undefined;
  return previews.pullRequestDetail
    ? { to: "/pull-requests/$pullRequestId", params: { pullRequestId: key } }
    : { to: "/", search: { focus: key } };
}
