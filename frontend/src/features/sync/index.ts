export { useSyncAction, useSyncStatus, useDashboardSyncLabel, useNow } from "./use-sync";
export type { SyncStatusAccessor } from "./use-sync";
export { useSyncController } from "./sync-controller";
export { subscribeToSyncSuccess } from "./sync-subscribers";
export { syncRequest } from "./sync-action";
export {
  dashboardSyncLabel,
  lastSyncFailedText,
  reportedSyncFailure,
  trayStatusText,
  unreadablePullRequestsText,
} from "./sync-text";
