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
  it("never renders an image, even from a public https address", () => {
    const { container } = render(
      <AiMarkdown>{"Look ![build graph](https://example.com/pixel.png) and ![](http://10.0.0.1/x.png) and ![local](data:image/png;base64,AAAA)"}</AiMarkdown>,
    );
    expect(container.querySelector("img")).toBeNull();
    const link = screen.getByRole("link", { name: "build graph" });
    expect(link).toHaveAttribute("href", "https://example.com/pixel.png");
    expect(screen.getByRole("link", { name: "http://10.0.0.1/x.png" })).toBeInTheDocument();
    expect(screen.getByText("local")).toBeInTheDocument();
    expect(container.innerHTML).not.toContain("data:image");
  });

  it("keeps raw HTML out and links external", () => {
    const { container } = render(<AiMarkdown>{'<img src="https://example.com/a.png"> [docs](https://example.com/docs)'}</AiMarkdown>);
    expect(container.querySelector("img")).toBeNull();
    expect(screen.getByRole("link", { name: "docs" })).toHaveAttribute("href", "https://example.com/docs");
  });
});
