import type { AiProviderName, AiSettings } from "../../bridge/ai-settings";

/** Each provider's model when the field is left blank; the data service applies the same defaults. */
export const defaultModels: Record<AiProviderName, string> = {
  openrouter: "anthropic/claude-sonnet-4.6",
  codex: "gpt-5.5",
};

/** AI is active when it is switched on and its provider can be reached: Codex, or OpenRouter with a saved key. */
export function isAiActive(settings: AiSettings | undefined): boolean {
  if (settings?.enabled !== true) return false;
  return settings.provider === "codex" || settings.apiKeyConfigured;
}

/**
 * Where AI stands for the screens and runners: "unknown" until the settings are
 * read, and while a read has failed; a failed read tells nothing, so neither an
 * "off" notice nor an AI panel may rest on it.
 */
export type AiActivity = "unknown" | "active" | "inactive";

export function aiActivity(settings: { data: AiSettings | undefined; isError: boolean }): AiActivity {
  if (settings.isError || settings.data === undefined) return "unknown";
  return isAiActive(settings.data) ? "active" : "inactive";
}

/**
 * The model field after choosing a provider: an empty field, or one still at the
 * other provider's default, becomes the chosen provider's default; anything the
 * user typed stays.
 */
export function modelAfterProviderChange(model: string, provider: AiProviderName): string {
  const trimmed = model.trim();
  const other: AiProviderName = provider === "codex" ? "openrouter" : "codex";
  if (trimmed === "" || trimmed === defaultModels[other]) return defaultModels[provider];
  return model;
}
