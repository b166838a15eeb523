import { queryOptions, useMutation, useQueryClient } from "@tanstack/react-query";
import { invoke } from "./invoke";
import { queryKeys } from "./query-keys";

export type AiProviderName = "openrouter" | "codex";

/** The AI settings record as the data service reports it; the OpenRouter key itself never leaves the core. */
export interface AiSettings {
  enabled: boolean;
  provider: AiProviderName;
  model: string;
  apiKeyConfigured: boolean;
}

export interface AiSettingsInput {
  apiKey?: string;
  provider: AiProviderName;
  model?: string;
  enabled: boolean;
}

export function getDesktopAiSettings(): Promise<AiSettings> {
  return invoke<AiSettings>("getDesktopAiSettings");
}

export function saveDesktopAiSettings(input: AiSettingsInput): Promise<AiSettings> {
  return invoke<AiSettings>("saveDesktopAiSettings", { ...input });
}

/** Deletes the saved OpenRouter key from the vault and turns its flag off; every other setting stays. */
export function clearDesktopOpenRouterKey(): Promise<AiSettings> {
  return invoke<AiSettings>("clearDesktopOpenRouterKey");
}

export const aiSettingsQuery = queryOptions({
  queryKey: queryKeys.aiSettings,
  queryFn: getDesktopAiSettings,
});

// The stored record comes back from a save or a removal: show it at once, then
// read again, because `apiKeyConfigured` in a status read also checks the vault.
function useReplaceThenInvalidate() {
  const queryClient = useQueryClient();
  return async (saved: AiSettings) => {
    queryClient.setQueryData(queryKeys.aiSettings, saved);
    await queryClient.invalidateQueries({ queryKey: queryKeys.aiSettings });
  };
}

export function useSaveAiSettings() {
  const replace = useReplaceThenInvalidate();
  return useMutation({ mutationFn: saveDesktopAiSettings, onSuccess: replace });
}

export function useClearOpenRouterKey() {
  const replace = useReplaceThenInvalidate();
  return useMutation({ mutationFn: clearDesktopOpenRouterKey, onSuccess: replace });
}
