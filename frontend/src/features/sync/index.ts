export { useSyncAction, useSyncNowAction, useSyncStatus, useDashboardSyncLabel, useNow } from "./use-sync";
export type { SyncStatusAccessor } from "./use-sync";
export { refreshAfterBoardChange, syncRequest } from "./sync-action";
export { dashboardSyncLabel, lastSyncFailedText, reportedSyncFailure, unreadablePullRequestsText } from "./sync-text";
