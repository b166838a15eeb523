export { AiMarkdown } from "./ai-markdown";
export { aiActivity, defaultModels, isAiActive, modelAfterProviderChange } from "./ai-availability";
export type { AiActivity } from "./ai-availability";
export { useAiActive } from "./use-ai-active";
export { useAiProgress } from "./ai-progress";
export { backgroundProgressText } from "./background-ai-runner";
export type { AiProgress } from "./background-ai-runner";
export { regenerateDashboardNow, useBackgroundAiUpdates } from "./background-ai-controller";
