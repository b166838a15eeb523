import { QueryClientProvider } from "@tanstack/react-query";
import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { createQueryClient } from "../../app/query-client";
import type { AiSettings } from "../../bridge/ai-settings";
import { installFakeHost } from "../../test/fake-host";
import { AiModeCard } from "./ai-mode-card";
import { aiModeIntro } from "./ai-mode-texts";

type Handler = (args: Record<string, unknown>) => unknown;

function renderCard(answers: Record<string, unknown>) {
  const host = installFakeHost();
  host.invoke.mockImplementation((name: string, args: object) => {
    const entry = answers[name];
    const answer = typeof entry === "function" ? (entry as Handler)(args as Record<string, unknown>) : entry;
    return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer ?? null);
  });
  render(
    <QueryClientProvider client={createQueryClient()}>
      <AiModeCard />
    </QueryClientProvider>,
  );
  return host;
}

const off: AiSettings = { enabled: false, provider: "openrouter", model: "anthropic/claude-sonnet-4.6", apiKeyConfigured: false };

describe("AI mode card", () => {
  it("shows the card's texts, the consent wording and a loading skeleton", async () => {
    renderCard({ getDesktopAiSettings: off });
    expect(screen.getByRole("status", { name: "Loading AI settings" })).toBeInTheDocument();
    expect(await screen.findByText("Off")).toBeInTheDocument();
    expect(screen.getByText("Summaries with your own AI access")).toBeInTheDocument();
    expect(screen.getByText(aiModeIntro)).toBeInTheDocument();
    expect(aiModeIntro).toContain("refreshed in the background after each sync");
    expect(aiModeIntro).not.toContain("Nothing is generated automatically.");
    expect(screen.getByText("Not configured")).toBeInTheDocument();
    expect(screen.getByLabelText("OpenRouter API key")).toHaveAttribute("placeholder", "sk-or-v1-…");
    expect(screen.getByLabelText("OpenRouter API key")).toHaveAttribute("autocomplete", "off");
    expect(screen.getByLabelText("Model")).toHaveAttribute("placeholder", "anthropic/claude-sonnet-4.6");
    expect(screen.getByText("Any OpenRouter model id. Leave blank for anthropic/claude-sonnet-4.6.")).toBeInTheDocument();
    expect(screen.getByRole("checkbox", { name: "Enable AI mode" })).not.toBeChecked();
    expect(screen.queryByRole("button", { name: "Remove saved key" })).toBeNull();
  });

  it("switches a default model with the provider and keeps a custom one", async () => {
    const user = userEvent.setup();
    renderCard({ getDesktopAiSettings: off });
    const model = await screen.findByLabelText("Model");
    await user.click(screen.getByRole("radio", { name: "Codex CLI (ChatGPT plan)" }));
    expect(model).toHaveValue("gpt-5.5");
    expect(screen.queryByLabelText("OpenRouter API key")).toBeNull();
    expect(screen.getByText("A model your ChatGPT plan supports. Leave blank for gpt-5.5.")).toBeInTheDocument();
    await user.click(screen.getByRole("radio", { name: "OpenRouter" }));
    expect(model).toHaveValue("anthropic/claude-sonnet-4.6");

    await user.clear(model);
    await user.type(model, "openai/gpt-4.1-mini");
    await user.click(screen.getByRole("radio", { name: "Codex CLI (ChatGPT plan)" }));
    expect(model).toHaveValue("openai/gpt-4.1-mini");

    await user.clear(model);
    await user.click(screen.getByRole("radio", { name: "OpenRouter" }));
    expect(model).toHaveValue("anthropic/claude-sonnet-4.6");
  });

  it("saves the form, empties the key, shows the stored values and the save line", async () => {
    const user = userEvent.setup();
    let stored: AiSettings = off;
    const host = renderCard({
      getDesktopAiSettings: () => stored,
      saveDesktopAiSettings: (args: Record<string, unknown>) => {
        stored = { enabled: true, provider: "openrouter", model: "anthropic/claude-sonnet-4.6", apiKeyConfigured: true };
        expect(args).toEqual({ provider: "openrouter", enabled: true, apiKey: "sk-or-v1-abc", model: "anthropic/claude-sonnet-4.6" });
        return stored;
      },
    });
    const key = await screen.findByLabelText("OpenRouter API key");
    await user.type(key, "sk-or-v1-abc");
    await user.click(screen.getByRole("checkbox", { name: "Enable AI mode" }));
    await user.click(screen.getByRole("button", { name: "Save changes" }));
    expect(await screen.findByText("AI settings saved.")).toBeInTheDocument();
    expect(host.invoke).toHaveBeenCalledWith("saveDesktopAiSettings", expect.anything());
    expect(screen.getByLabelText("OpenRouter API key")).toHaveValue("");
    expect(screen.getByText("Key saved")).toBeInTheDocument();
    expect(screen.getByText("Enabled")).toBeInTheDocument();
    expect(screen.getByLabelText("OpenRouter API key")).toHaveAttribute("placeholder", "Leave blank to keep the saved key");
    // The cache is read again after the save.
    await waitFor(() => {
      expect(host.invoke.mock.calls.filter(([name]) => name === "getDesktopAiSettings").length).toBe(2);
    });
  });

  it("says Saving… while the key is sealed, and takes no second save meanwhile", async () => {
    const user = userEvent.setup();
    let answer!: (value: AiSettings) => void;
    const host = renderCard({
      getDesktopAiSettings: off,
      saveDesktopAiSettings: () =>
        new Promise<AiSettings>((resolve) => {
          answer = resolve;
        }),
    });
    await user.type(await screen.findByLabelText("OpenRouter API key"), "sk-or-v1-abc");
    await user.click(screen.getByRole("button", { name: "Save changes" }));

    const saving = await screen.findByRole("button", { name: "Saving…" });
    expect(saving).toBeDisabled();
    await user.click(saving);
    expect(host.invoke.mock.calls.filter(([name]) => name === "saveDesktopAiSettings")).toHaveLength(1);
    expect(screen.queryByText("AI settings saved.")).toBeNull();

    answer({ ...off, apiKeyConfigured: true });
    expect(await screen.findByText("AI settings saved.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Save changes" })).toBeEnabled();
  });

  it("sends a blank model and key as absent and shows a refusal with a retry", async () => {
    const user = userEvent.setup();
    const host = renderCard({
      getDesktopAiSettings: off,
      saveDesktopAiSettings: new Error("An OpenRouter API key is required to enable AI mode."),
    });
    const model = await screen.findByLabelText("Model");
    await user.clear(model);
    await user.click(screen.getByRole("checkbox", { name: "Enable AI mode" }));
    await user.click(screen.getByRole("button", { name: "Save changes" }));
    expect(await screen.findByText("An OpenRouter API key is required to enable AI mode.")).toBeInTheDocument();
    expect(host.invoke).toHaveBeenCalledWith("saveDesktopAiSettings", { provider: "openrouter", enabled: true });
    expect(screen.getByRole("button", { name: "Retry" })).toBeInTheDocument();
    expect(screen.queryByText("AI settings saved.")).toBeNull();
  });

  it("removes the saved key after an in-place confirmation", async () => {
    const user = userEvent.setup();
    let stored: AiSettings = { enabled: true, provider: "openrouter", model: "x/y", apiKeyConfigured: true };
    const host = renderCard({
      getDesktopAiSettings: () => stored,
      clearDesktopOpenRouterKey: () => {
        stored = { ...stored, apiKeyConfigured: false };
        return stored;
      },
    });
    await user.click(await screen.findByRole("button", { name: "Remove saved key" }));
    expect(screen.getByText("Remove the saved key?")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    expect(host.invoke).not.toHaveBeenCalledWith("clearDesktopOpenRouterKey", expect.anything());

    await user.click(screen.getByRole("button", { name: "Remove saved key" }));
    await user.click(screen.getByRole("button", { name: "Remove key" }));
    expect(await screen.findByText("Not configured")).toBeInTheDocument();
    expect(host.invoke).toHaveBeenCalledWith("clearDesktopOpenRouterKey", {});
    expect(screen.queryByText("Remove the saved key?")).toBeNull();
    expect(screen.getByLabelText("Model")).toHaveValue("x/y");
  });

  it("shows a failed load with a retry", async () => {
    renderCard({ getDesktopAiSettings: new Error("The vault could not be opened.") });
    expect(await screen.findByText("The vault could not be opened.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Retry" })).toBeInTheDocument();
  });
});
