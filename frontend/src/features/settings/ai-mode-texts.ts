import { vaultDisplayName } from "./token-storage";

export const aiModeIntro =
  "Off by default; the app is unchanged until you enable it. When enabled, pull request pages and insights gain generate-on-demand summaries. " +
  "When enabled, the dashboard's AI sections are refreshed in the background after each sync: titles, descriptions, recent comments and review state of up to 30 pull requests on your board go to the provider you pick below, on your own account. " +
  "Pull-request briefs, which also send the diff, are written when you ask and then kept current in the background.";

export const openRouterDescription = "Pay-per-use with your own API key. Calls go directly to OpenRouter.";

export const openRouterKeySentence =
  `The key is stored in ${vaultDisplayName}, the same vault that holds your GitHub token, and is never shown again after saving. ` +
  "Create a key on OpenRouter's site under Settings → API Keys (openrouter.ai/settings/keys).";

export const openRouterKeyPlaceholder = "sk-or-v1-…";

export function modelHelp(provider: "openrouter" | "codex", defaultModel: string): string {
  return provider === "openrouter"
    ? `Any OpenRouter model id. Leave blank for ${defaultModel}.`
    : `A model your ChatGPT plan supports. Leave blank for ${defaultModel}.`;
}

export const codexNotFoundText =
  "Codex CLI not found. Install it with `npm install -g @openai/codex`, then sign in with `codex login`.";

/** "Using Codex CLI 0.177.4 at /home/me/.npm-global/bin/codex"; without a version when the program gave none. */
export function codexUsingText(version: string | undefined, path: string): string {
  return version === undefined ? `Using Codex CLI at ${path}` : `Using Codex CLI ${version} at ${path}`;
}
