import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { ReviewFinding } from "../../bridge/code-review";
import type { Remark } from "./diff-model";
import { ConversationList, RemarkView } from "./remarks";

const finding: ReviewFinding = {
  title: "Retry never stops",
  body: "The loop has no upper bound.",
  category: "bug",
  priority: "high",
  confidence: 0.8,
  location: { filePath: "src/fetch.ts", lineStart: 12, lineEnd: 14, side: "new" },
};
const remark: Remark = { kind: "finding", placed: { finding, index: 0, anchorId: "finding-0" } };

describe("a finding as a remark", () => {
  it("beside its line is indented and names no location; in a list it names one without indent", () => {
    const { unmount } = render(<RemarkView remark={remark} reviewer="Codex" generatedAt="2026-12-16T07:00:00Z" />);
    const beside = screen.getByRole("article");
    expect(beside.className).toContain("ml-6");
    expect(beside.textContent).not.toContain("src/fetch.ts");
    unmount();

    render(<ConversationList title="Conversations outside this visible hunk" remarks={[remark]} reviewer="Codex" generatedAt="2026-12-16T07:00:00Z" />);
    const listed = screen.getByRole("article");
    expect(listed.className).not.toContain("ml-6");
    expect(listed.textContent).toContain("src/fetch.ts:12-14");
  });
});
