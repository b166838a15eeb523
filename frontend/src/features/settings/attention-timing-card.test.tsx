import { QueryClientProvider } from "@tanstack/react-query";
import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { createQueryClient } from "../../app/query-client";
import { installFakeHost } from "../../test/fake-host";
import { AttentionTimingCard } from "./attention-timing-card";
import { thresholdsMessage } from "./thresholds";

describe("attention timing card", () => {
  it("explains invalid hours after a field loses focus and saves only a valid change", async () => {
    const host = installFakeHost();
    host.invoke.mockImplementation((name: string, args: object) =>
      Promise.resolve(name === "getDesktopAttentionSettings" ? { elevatedAfterHours: 24, overdueAfterHours: 72 } : args),
    );
    render(
      <QueryClientProvider client={createQueryClient()}>
        <AttentionTimingCard />
      </QueryClientProvider>,
    );
    const user = userEvent.setup();
    const elevated = await screen.findByLabelText("Elevated after (hours)");
    const overdue = screen.getByLabelText("Overdue after (hours)");
    const save = screen.getByRole("button", { name: "Save changes" });
    expect(save).toBeDisabled();

    await user.clear(overdue);
    await user.type(overdue, "8");
    expect(screen.queryByText(thresholdsMessage)).toBeNull();
    await user.clear(elevated);
    await user.type(elevated, "12");
    expect(screen.getByText(thresholdsMessage)).toBeInTheDocument();
    expect(save).toBeDisabled();

    await user.clear(overdue);
    await user.type(overdue, "12h");
    expect(screen.queryByText(thresholdsMessage)).toBeNull();
    await user.click(save);
    expect(await screen.findByText("Saved")).toBeInTheDocument();
    expect(host.invoke).toHaveBeenCalledWith("saveDesktopAttentionSettings", { elevatedAfterHours: 12, overdueAfterHours: 12 });
  });
});
