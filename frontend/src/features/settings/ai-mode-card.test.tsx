import { QueryClientProvider } from "@tanstack/react-query";
import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { createQueryClient } from "../../app/query-client";
import type { AiSettings } from "../../bridge/ai-settings";
import type { CodexInstallation } from "../../bridge/codex";
import { installFakeHost } from "../../test/fake-host";
import { AiModeCard } from "./ai-mode-card";
import { aiModeIntro } from "./ai-mode-texts";

type Handler = (args: Record<string, unknown>) => unknown;

function renderCard(answers: Record<string, unknown>, client = createQueryClient()) {
  const host = installFakeHost();
  host.invoke.mockImplementation((name: string, args: object) => {
    const entry = answers[name];
    const answer = typeof entry === "function" ? (entry as Handler)(args as Record<string, unknown>) : entry;
    return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer ?? null);
  });
  const view = render(
    <QueryClientProvider client={client}>
      <AiModeCard />
    </QueryClientProvider>,
  );
  return { host, view, client };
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
    const { host } = renderCard({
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
    const { host } = renderCard({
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
    const { host } = renderCard({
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
    const { host } = renderCard({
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

  describe("with Codex chosen", () => {
    const codex: AiSettings = { enabled: true, provider: "codex", model: "gpt-5.5", apiKeyConfigured: false };
    const path = "/home/me/.npm-global/bin/codex";
    const tooOld =
      "This Codex CLI is too old: the app needs 0.99.0 or later, which keeps the app's prompts out of your Codex history. Upgrade it with `npm install -g @openai/codex`, then try again.";
    const silent = `The Codex CLI at ${path} did not answer \`codex --version\` within 10 seconds.`;
    const notFound =
      "Codex CLI not found. Install it with npm install -g @openai/codex, then sign in with codex login.";
    const card = () => within(screen.getByRole("region", { name: "AI mode" }));

    it.each<[string, CodexInstallation, { using?: string; amber?: string; notFound?: boolean }]>([
      [
        "a usable CLI",
        { found: true, path, version: "0.177.4", ephemeralSupported: true },
        { using: `Using Codex CLI 0.177.4 at ${path}` },
      ],
      [
        "a CLI too old for the app",
        { found: true, path, version: "0.98.0", ephemeralSupported: false, problem: tooOld },
        { using: `Using Codex CLI 0.98.0 at ${path}`, amber: tooOld.replaceAll("`", "") },
      ],
      [
        "a CLI that gave no version but no problem either",
        { found: true, path, ephemeralSupported: true },
        { using: `Using Codex CLI at ${path}` },
      ],
      [
        "a CLI that did not answer",
        { found: true, path, ephemeralSupported: true, problem: silent },
        { amber: silent.replaceAll("`", "") },
      ],
      ["no CLI at all", { found: false, searched: ["/usr/local/bin", "/home/me/.local/bin", "/usr/bin"] }, { notFound: true }],
    ])("names %s", async (_case, installation, expected) => {
      const { host } = renderCard({ getDesktopAiSettings: codex, getDesktopCodexInstallation: installation });
      await screen.findByLabelText("Model");
      await waitFor(() => {
        expect(card().queryByText("Looking for the Codex CLI…")).toBeNull();
      });
      expect(host.invoke).toHaveBeenCalledWith("getDesktopCodexInstallation", { refresh: true });
      const paragraphs = card()
        .getAllByRole("paragraph")
        .map((paragraph) => ({ text: paragraph.textContent, amber: paragraph.classList.contains("text-amber-700") }));
      const using = paragraphs.filter((paragraph) => paragraph.text.startsWith("Using Codex CLI"));
      expect(using).toEqual(expected.using === undefined ? [] : [{ text: expected.using, amber: false }]);
      const amber = paragraphs.filter((paragraph) => paragraph.amber).map((paragraph) => paragraph.text);
      if (expected.notFound === true) {
        expect(amber).toEqual([notFound]);
        const folders = card().getByRole("list", { name: "Folders searched" });
        expect(within(folders).getAllByRole("listitem").map((item) => item.textContent)).toEqual([
          "/usr/local/bin",
          "/home/me/.local/bin",
          "/usr/bin",
        ]);
        expect(card().getByText("npm install -g @openai/codex").tagName).toBe("CODE");
      } else {
        expect(amber).toEqual(expected.amber === undefined ? [] : [expected.amber]);
        expect(card().queryByRole("list", { name: "Folders searched" })).toBeNull();
      }
    });

    it("looks only once Codex is chosen, and again each time the card is opened", async () => {
      const user = userEvent.setup();
      const installation: CodexInstallation = { found: true, path, version: "0.177.4", ephemeralSupported: true };
      const answers = { getDesktopAiSettings: off, getDesktopCodexInstallation: installation };
      const { host, view, client } = renderCard(answers);
      const looks = () => host.invoke.mock.calls.filter(([name]) => name === "getDesktopCodexInstallation");
      await user.click(await screen.findByRole("radio", { name: "Codex CLI (ChatGPT plan)" }));
      expect(await screen.findByText(`Using Codex CLI 0.177.4 at ${path}`)).toBeInTheDocument();
      expect(looks()).toEqual([["getDesktopCodexInstallation", { refresh: true }]]);

      // Saved as Codex, the reopened card looks again rather than trusting the cache.
      view.unmount();
      client.setQueryData(["ai-settings"], codex);
      const upgraded: CodexInstallation = { ...installation, version: "0.178.0" };
      const reopened = renderCard({ ...answers, getDesktopCodexInstallation: upgraded }, client);
      expect(await screen.findByText(`Using Codex CLI 0.178.0 at ${path}`)).toBeInTheDocument();
      expect(reopened.host.invoke).toHaveBeenCalledWith("getDesktopCodexInstallation", { refresh: true });
    });

    it("shows an unreadable or failed look with a retry", async () => {
      const user = userEvent.setup();
      let answer: unknown = { found: true, searched: [] };
      renderCard({ getDesktopAiSettings: codex, getDesktopCodexInstallation: () => answer });
      expect(await screen.findByRole("alert")).toHaveTextContent('The result of "getDesktopCodexInstallation" has an unexpected shape');
      answer = { found: false, searched: ["/usr/bin"] };
      await user.click(screen.getByRole("button", { name: "Retry" }));
      expect(await screen.findByRole("list", { name: "Folders searched" })).toHaveTextContent("/usr/bin");
    });
  });

  it("shows a failed load with a retry", async () => {
    renderCard({ getDesktopAiSettings: new Error("The vault could not be opened.") });
    expect(await screen.findByText("The vault could not be opened.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Retry" })).toBeInTheDocument();
  });
});
