import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import type { BoardItem } from "../../bridge/board";
import { TooltipProvider } from "../../ui/tooltip";
import { boardItem, digestItem } from "../board/test-fixtures";
import { PullRequestCard } from "../dashboard/pull-request-card";
import { structuralTurn } from "./structural-turn";

function renderCard(item: BoardItem, aiActive: boolean) {
  render(
    <TooltipProvider>
      <PullRequestCard
        card={{ item, digest: digestItem(item.id, { waitingOn: item.waitingOn }) }}
        highlighted={false}
        aiActive={aiActive}
        noAiBriefText="No AI summary yet."
      />
    </TooltipProvider>,
  );
  return screen.getByRole("article", { name: item.title });
}

describe("the structural turn", () => {
  it.each([
    ["you", "Your move"],
    ["author", "Waiting on author"],
    ["none", "No one's move"],
  ] as const)("names waiting on %s as %s", (waitingOn, label) => {
    expect(structuralTurn({ waitingOn, reason: "Because." })).toEqual({ label, reason: "Because." });
  });

  it("is a muted chip on each card with AI off, its reason the tooltip", async () => {
    const user = userEvent.setup();
    const reason = "You requested changes and no new commit has arrived.";
    const card = renderCard(boardItem("b", { title: "Fix the build", waitingOn: "author", reason }), false);
    const chip = within(card).getByLabelText(`Waiting on author: ${reason}`);
    expect(chip).toHaveTextContent("Waiting on author");
    // Outlined and uncoloured: never the AI badge's filled turn colours.
    expect(chip.className).toContain("border-dashed");
    expect(chip.className).not.toMatch(/indigo|teal/);

    // The first stop on the card: keyboard users reach the reason too.
    await user.tab();
    expect(chip).toHaveFocus();
    expect(await screen.findByRole("tooltip")).toHaveTextContent(reason);
  });

  it("gives way to the AI badge with AI on", () => {
    const card = renderCard(
      boardItem("a", { title: "Cache lookups", waitingOn: "you", turnInferred: true, turnRationale: "Alice asked you." }),
      true,
    );
    expect(within(card).queryByLabelText(/^Your move:/)).not.toBeInTheDocument();
    expect(within(card).getByText("Your move")).toBeInTheDocument();
  });
});
