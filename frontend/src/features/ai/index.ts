export { AiMarkdown } from "./ai-markdown";
export { defaultModels, isAiActive, modelAfterProviderChange } from "./ai-availability";
export { useAiActive } from "./use-ai-active";
