import { queryOptions, useMutation, useQueryClient } from "@tanstack/react-query";
import { z } from "zod";
import { invoke } from "./invoke";
import { queryKeys } from "./query-keys";

export const aiProviderNameSchema = z.enum(["openrouter", "codex"]);
export type AiProviderName = z.infer<typeof aiProviderNameSchema>;

/** The AI settings record as the data service reports it; the OpenRouter key itself never leaves the core. */
export const aiSettingsSchema = z.strictObject({
  enabled: z.boolean(),
  provider: aiProviderNameSchema,
  model: z.string(),
  apiKeyConfigured: z.boolean(),
});
export type AiSettings = z.infer<typeof aiSettingsSchema>;

export interface AiSettingsInput {
  apiKey?: string;
  provider: AiProviderName;
  model?: string;
  enabled: boolean;
}

export function getDesktopAiSettings(): Promise<AiSettings> {
  return invoke("getDesktopAiSettings", {}, aiSettingsSchema);
}

export function saveDesktopAiSettings(input: AiSettingsInput): Promise<AiSettings> {
  return invoke("saveDesktopAiSettings", { ...input }, aiSettingsSchema);
}

/** Deletes the saved OpenRouter key from the vault and turns its flag off; every other setting stays. */
export function clearDesktopOpenRouterKey(): Promise<AiSettings> {
  return invoke("clearDesktopOpenRouterKey", {}, aiSettingsSchema);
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
