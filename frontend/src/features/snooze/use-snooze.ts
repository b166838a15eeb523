import { useMutation, useQueryClient } from "@tanstack/react-query";
import { queryKeys } from "../../bridge/query-keys";
import { snoozeDesktopPullRequest, wakeDesktopPullRequest } from "../../bridge/snooze";
import { useBoardFilterQuery } from "../../state/preferences";

/** Snoozes a pull request of the stored board filter; the board and the detail view read again. */
export function useSnoozeMutation() {
  const queryClient = useQueryClient();
  const [scope] = useBoardFilterQuery();
  return useMutation({
    mutationFn: ({ pullRequestId, wakesAt }: { pullRequestId: string; wakesAt: Date | undefined }) =>
      snoozeDesktopPullRequest(pullRequestId, wakesAt?.toISOString(), scope),
    onSuccess: () => refreshAfterSnooze(queryClient),
  });
}

/** "Wake now": the pull request is back on the board at once. */
export function useWakeMutation() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: (pullRequestId: string) => wakeDesktopPullRequest(pullRequestId),
    onSuccess: () => refreshAfterSnooze(queryClient),
  });
}

function refreshAfterSnooze(queryClient: ReturnType<typeof useQueryClient>) {
  return Promise.all([
    queryClient.invalidateQueries({ queryKey: queryKeys.boardAll }),
    queryClient.invalidateQueries({ queryKey: queryKeys.pullRequestAll }),
  ]);
}
