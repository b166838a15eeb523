import { QueryClientProvider } from "@tanstack/react-query";
import { render, renderHook, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it } from "vitest";
import { createQueryClient } from "../../app/query-client";
import type { AiSettings } from "../../bridge/ai-settings";
import { installFakeHost } from "../../test/fake-host";
import { isAiActive, modelAfterProviderChange } from "./ai-availability";
import { AiMarkdown } from "./ai-markdown";
import { useAiActive } from "./use-ai-active";

const base: AiSettings = { enabled: true, provider: "openrouter", model: "m", apiKeyConfigured: true };

describe("AI availability", () => {
  it("is active only when enabled with Codex or a saved OpenRouter key", () => {
    const cases: [AiSettings | undefined, boolean][] = [
      [undefined, false],
      [base, true],
      [{ ...base, enabled: false }, false],
      [{ ...base, apiKeyConfigured: false }, false],
      [{ ...base, provider: "codex", apiKeyConfigured: false }, true],
      [{ ...base, provider: "codex", enabled: false }, false],
    ];
    for (const [settings, active] of cases) expect(isAiActive(settings)).toBe(active);
  });

  it("switches only empty or default models", () => {
    expect(modelAfterProviderChange("anthropic/claude-sonnet-4.6", "codex")).toBe("gpt-5.5");
    expect(modelAfterProviderChange(" gpt-5.5 ", "openrouter")).toBe("anthropic/claude-sonnet-4.6");
    expect(modelAfterProviderChange("", "codex")).toBe("gpt-5.5");
    expect(modelAfterProviderChange("o4-mini", "codex")).toBe("o4-mini");
    expect(modelAfterProviderChange("gpt-5.5", "codex")).toBe("gpt-5.5");
  });

  it("useAiActive follows the cached AI settings, unknown until they are read and after a failed read", async () => {
    const host = installFakeHost();
    let settings: AiSettings | Error = { ...base, provider: "codex", apiKeyConfigured: false };
    host.invoke.mockImplementation(() => (settings instanceof Error ? Promise.reject(settings) : Promise.resolve(settings)));
    const client = createQueryClient();
    const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
    const { result } = renderHook(() => useAiActive(), { wrapper });
    expect(result.current).toBe("unknown");
    await waitFor(() => {
      expect(result.current).toBe("active");
    });
    settings = { ...base, apiKeyConfigured: false };
    await client.invalidateQueries({ queryKey: ["ai-settings"] });
    await waitFor(() => {
      expect(result.current).toBe("inactive");
    });
    settings = new Error("The AI settings could not be read.");
    await client.invalidateQueries({ queryKey: ["ai-settings"] });
    await waitFor(() => {
      expect(result.current).toBe("unknown");
    });
  });
});

describe("AiMarkdown", () => {
  it("shows an image as its alt text alone: never loaded, never a link to its address", () => {
    const cases: [markdown: string, shown: string][] = [
      ["Look ![build graph](https://example.com/pixel.png) here", "Look build graph here"],
      ["Look ![ spaced ](HTTPS://example.com/pixel.png)", "Look spaced"],
      ["Look ![](https://example.com/pixel.png) here", "Look  here"],
      ["Look ![](http://10.0.0.1/x.png)", "Look"],
      ["Look ![local](data:image/png;base64,AAAA)", "Look local"],
      ["Look ![probe](./relative.png)", "Look probe"],
    ];
    for (const [markdown, shown] of cases) {
      const { container, unmount } = render(<AiMarkdown>{markdown}</AiMarkdown>);
      expect(container.querySelector("img, a"), markdown).toBeNull();
      expect(container.textContent.trim(), markdown).toBe(shown.trim());
      expect(container.innerHTML, markdown).not.toMatch(/pixel|10\.0\.0\.1|data:image|relative/);
      unmount();
    }
  });

  it("keeps a link the model wrote around an image, named by the image's alt text", () => {
    const { container } = render(<AiMarkdown>{"[![build graph](https://example.com/pixel.png)](https://example.com/builds)"}</AiMarkdown>);
    expect(container.querySelector("img")).toBeNull();
    expect(screen.getByRole("link", { name: "build graph" })).toHaveAttribute("href", "https://example.com/builds");
  });

  it("keeps raw HTML out and links external", () => {
    const { container } = render(<AiMarkdown>{'<img src="https://example.com/a.png"> [docs](https://example.com/docs)'}</AiMarkdown>);
    expect(container.querySelector("img")).toBeNull();
    expect(screen.getByRole("link", { name: "docs" })).toHaveAttribute("href", "https://example.com/docs");
  });
});
