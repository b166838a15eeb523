import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { noPreviewFeatures } from "../../state/preferences";
import { DetailTabList } from "./detail-tabs";
import { activeTab, availableTabs, detailTabs, type DetailTab } from "./tab-registry";

const extraTab: DetailTab = {
  id: "third",
  label: "Third",
  isAvailable: () => true,
  render: () => null,
};

function Tabs({ tabs }: { tabs: DetailTab[] }) {
  const [chosen, setChosen] = useState("overview");
  return <DetailTabList tabs={tabs} active={activeTab(tabs, chosen)?.id ?? ""} onSelect={setChosen} />;
}

describe("detail tabs", () => {
  it("offers only Overview until another tab's preview is on, and falls back from a tab that is gone", () => {
    expect(availableTabs(noPreviewFeatures).map((tab) => tab.label)).toEqual(["Overview"]);
    expect(availableTabs({ ...noPreviewFeatures, pullRequestDetail: true, codeReviewDetail: true }).map((tab) => tab.id)).toEqual([
      "overview",
      "code-review",
    ]);
    expect(activeTab(availableTabs(noPreviewFeatures), "code-review")?.id).toBe("overview");
  });

  it("moves with the arrow keys cyclically, Home and End, and focus follows", async () => {
    const user = userEvent.setup();
    const three = [...detailTabs, extraTab];
    render(<Tabs tabs={three} />);
    const [overview, review, third] = screen.getAllByRole("tab");
    expect(screen.getByRole("tablist", { name: "Pull request detail sections" })).toBeInTheDocument();
    overview?.focus();
    await user.keyboard("{ArrowRight}");
    expect(review).toHaveFocus();
    expect(review).toHaveAttribute("aria-selected", "true");
    await user.keyboard("{End}");
    expect(third).toHaveFocus();
    await user.keyboard("{ArrowRight}");
    expect(overview).toHaveFocus();
    await user.keyboard("{ArrowLeft}");
    expect(third).toHaveFocus();
    await user.keyboard("{Home}");
    expect(overview).toHaveFocus();
    expect(overview).toHaveAttribute("tabindex", "0");
    expect(third).toHaveAttribute("tabindex", "-1");
  });
});
