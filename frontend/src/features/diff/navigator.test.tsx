import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { ConversationNavigator } from "./navigator";

const entries = (ids: string[]) => ids.map((id) => ({ id, source: "GitHub", label: id }));

describe("conversation navigator", () => {
  it("keeps its place across redraws and starts again only when the entries change", async () => {
    const user = userEvent.setup();
    const moves = vi.fn();
    const { rerender } = render(<ConversationNavigator entries={entries(["a", "b", "c"])} onMove={moves} />);
    const navigation = screen.getByRole("navigation", { name: "Review conversation navigation" });
    await user.click(within(navigation).getByRole("button", { name: "Next review conversation" }));
    expect(moves).toHaveBeenLastCalledWith("b");
    expect(within(navigation).getByText("2 of 3")).toBeInTheDocument();

    rerender(<ConversationNavigator entries={entries(["a", "b", "c"])} onMove={moves} />);
    expect(within(navigation).getByText("2 of 3")).toBeInTheDocument();

    rerender(<ConversationNavigator entries={entries(["a", "b", "d"])} onMove={moves} />);
    expect(within(navigation).getByText("1 of 3")).toBeInTheDocument();
    expect(within(navigation).getByRole("button", { name: "Previous review conversation" })).toBeDisabled();

    await user.selectOptions(within(navigation).getByRole("combobox", { name: "Jump to review conversation" }), "d");
    expect(moves).toHaveBeenLastCalledWith("d");
    expect(within(navigation).getByText("3 of 3")).toBeInTheDocument();
    expect(within(navigation).getByRole("button", { name: "Next review conversation" })).toBeDisabled();
  });

  it("names the chosen entry in full in the picker's tooltip, however long", async () => {
    const user = userEvent.setup();
    const long = {
      id: "f",
      source: "Codex",
      label: "src/retry/budget.ts:41 · Retry ignores part of the budget when the first attempt times out",
    };
    render(<ConversationNavigator entries={[{ id: "t", source: "GitHub", label: "bob · app.txt:2" }, long]} onMove={vi.fn()} />);
    const picker = screen.getByRole("combobox", { name: "Jump to review conversation" });
    expect(picker).toHaveAttribute("title", "GitHub · bob · app.txt:2");
    await user.click(screen.getByRole("button", { name: "Next review conversation" }));
    expect(picker).toHaveAttribute(
      "title",
      "Codex · src/retry/budget.ts:41 · Retry ignores part of the budget when the first attempt times out",
    );
    expect(within(picker).getAllByRole("option").map((option) => option.textContent)).toEqual([
      "GitHub · bob · app.txt:2",
      "Codex · src/retry/budget.ts:41 · Retry ignores part of the budget when the first attempt times out",
    ]);
  });

  it("is not shown without remarks", () => {
    render(<ConversationNavigator entries={[]} />);
    expect(screen.queryByRole("navigation")).toBeNull();
  });
});
