import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { noPreviewFeatures, previewFeaturesCodec, previewFeaturesStore } from "../../state/local-stores";
import { ExperimentalCard } from "./experimental-card";

describe("experimental card", () => {
  afterEach(() => {
    previewFeaturesStore.set(noPreviewFeatures);
  });

  it("enables each dependent switch only under the one it depends on, and turning that off clears them", async () => {
    const user = userEvent.setup();
    render(<ExperimentalCard />);
    const detail = screen.getByRole("switch", { name: "Pull request detail" });
    const review = screen.getByRole("switch", { name: "Code review and diff" });
    const background = screen.getByRole("switch", { name: "Review cards in background" });
    expect(review).toBeDisabled();
    expect(background).toBeDisabled();
    expect(screen.getByRole("switch", { name: "Board chat" })).toBeEnabled();

    await user.click(detail);
    expect(review).toBeEnabled();
    expect(background).toBeDisabled();
    await user.click(review);
    await user.click(background);
    expect(background).toBeChecked();

    await user.click(detail);
    expect(review).not.toBeChecked();
    expect(background).not.toBeChecked();
    expect(JSON.parse(localStorage.getItem(previewFeaturesCodec.key) ?? "")).toEqual(noPreviewFeatures);
  });
});
