import { QueryClient } from "@tanstack/react-query";
import { registerSyncActions } from "../features/sync/sync-action";

/**
 * The one query cache of the page. Failures are shown, never retried behind the
 * user's back; data is fresh for 30 s and dropped after 30 min unused.
 */
export function createQueryClient(): QueryClient {
  const queryClient = new QueryClient({
    defaultOptions: {
      queries: { retry: false, staleTime: 30_000, gcTime: 30 * 60_000 },
      mutations: { retry: false },
    },
  });
  registerSyncActions(queryClient);
  return queryClient;
}
