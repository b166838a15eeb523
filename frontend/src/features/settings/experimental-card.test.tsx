import { QueryClientProvider } from "@tanstack/react-query";
import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { createQueryClient } from "../../app/query-client";
import { noPreviewFeatures } from "../../state/preferences";
import { installFakeHost } from "../../test/fake-host";
import { ExperimentalCard } from "./experimental-card";

function renderCard() {
  const host = installFakeHost();
  render(
    <QueryClientProvider client={createQueryClient()}>
      <ExperimentalCard />
    </QueryClientProvider>,
  );
  return host;
}

describe("experimental card", () => {
  it("enables each dependent switch only under the one it depends on, and turning that off clears them", async () => {
    const user = userEvent.setup();
    const host = renderCard();
    const detail = screen.getByRole("switch", { name: "Pull request detail" });
    const review = screen.getByRole("switch", { name: "Code review and diff" });
    const background = screen.getByRole("switch", { name: "Review cards in background" });
    await waitFor(() => {
      expect(detail).toBeEnabled();
    });
    expect(review).toBeDisabled();
    expect(background).toBeDisabled();
    expect(screen.getByRole("switch", { name: "Board chat" })).toBeEnabled();

    await user.click(detail);
    await waitFor(() => {
      expect(review).toBeEnabled();
    });
    expect(background).toBeDisabled();
    await user.click(review);
    await user.click(background);
    await waitFor(() => {
      expect(background).toBeChecked();
    });
    expect(host.preferences().previews).toEqual({ ...noPreviewFeatures, pullRequestDetail: true, codeReviewDetail: true, automaticCodeReview: true });

    await user.click(detail);
    await waitFor(() => {
      expect(review).not.toBeChecked();
    });
    expect(background).not.toBeChecked();
    // The whole normalised record is saved, so the dependents are stored off too.
    expect(host.invoke).toHaveBeenLastCalledWith("saveDesktopPreferences", { previews: noPreviewFeatures });
    expect(host.preferences().previews).toEqual(noPreviewFeatures);
  });

  it("keeps every switch disabled until the stored ones are known", () => {
    const host = installFakeHost();
    host.invoke.mockImplementation((name: string) => (name === "getDesktopPreferences" ? new Promise(() => undefined) : Promise.resolve(null)));
    render(
      <QueryClientProvider client={createQueryClient()}>
        <ExperimentalCard />
      </QueryClientProvider>,
    );
    for (const name of ["Pull request detail", "Code review and diff", "Review cards in background", "Board chat"])
      expect(screen.getByRole("switch", { name })).toBeDisabled();
  });
});
