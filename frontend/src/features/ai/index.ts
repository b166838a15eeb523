export { AiMarkdown } from "./ai-markdown";
export { AiCallWaitNote, AiCallWaitText } from "./ai-call-wait";
export { aiActivity, defaultModels, isAiActive, modelAfterProviderChange } from "./ai-availability";
export type { AiActivity } from "./ai-availability";
export { useAiActive } from "./use-ai-active";
export { backgroundProgressText, useAiProgress, useDashboardRegenerating } from "./background-progress";
export type { AiProgress } from "./background-progress";
export { forgetFinishedRegenerations, noOpenReviewsText, notReadyText, useRegenerateDashboard } from "./dashboard-regeneration";
