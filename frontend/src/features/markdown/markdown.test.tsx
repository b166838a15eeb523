import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { Markdown } from "./markdown";

describe("Markdown", () => {
  it("renders a hostile body inert", () => {
    const { container } = render(
      <Markdown>
        {[
          "# Big title",
          '<script>window.__pwned = 1</script><img src="x" onerror="window.__pwned = 2">',
          "[run me](javascript:alert(1)) and [docs](HTTPS://example.com/docs)",
          "![probe](https://127.0.0.1/x.png) ![ok](https://images.example.com/ok.png)",
        ].join("\n\n")}
      </Markdown>,
    );

    expect(container.querySelector("script, h1, h2, [onerror]")).toBeNull();
    expect(screen.getByRole("heading", { level: 3, name: "Big title" })).toBeInTheDocument();
    expect(screen.getByText("run me").closest("a")?.hasAttribute("href")).toBe(false);
    const docs = screen.getByRole("link", { name: "docs" });
    expect(docs).toHaveAttribute("target", "_blank");
    expect(docs).toHaveAttribute("rel", "noopener noreferrer");
    const images = container.querySelectorAll("img");
    expect([...images].map((image) => image.getAttribute("src"))).toEqual(["https://images.example.com/ok.png"]);
    expect(images[0]).toHaveAttribute("referrerpolicy", "no-referrer");
    expect(images[0]).toHaveAttribute("loading", "lazy");
  });

  it("keeps what it rendered apart for each image rule", () => {
    const text = "See ![diagram](https://images.example.com/d.png)";
    const { container, rerender } = render(<Markdown images="allowed">{text}</Markdown>);
    expect(container.querySelector("img")).not.toBeNull();
    // The same text where images must never load: its alt text, not the kept rendering with its image.
    rerender(<Markdown images="never">{text}</Markdown>);
    expect(container.querySelector("img, a")).toBeNull();
    expect(container.textContent).toBe("See diagram");
    rerender(<Markdown images="allowed">{text}</Markdown>);
    expect(container.querySelector("img")).not.toBeNull();
  });
});
