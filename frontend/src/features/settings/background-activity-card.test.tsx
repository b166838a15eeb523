import { QueryClientProvider } from "@tanstack/react-query";
import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { createQueryClient } from "../../app/query-client";
import { installFakeHost, type FakeHostOptions } from "../../test/fake-host";
import { BackgroundActivityCard } from "./background-activity-card";

const switchName = "Notify me when a pull request becomes my move";

function renderCard(options: FakeHostOptions = {}, failSave = false) {
  const host = installFakeHost(options);
  host.invoke.mockImplementation((name: string) =>
    failSave && name === "saveDesktopPreferences" ? Promise.reject(new Error("The store could not be written.")) : Promise.resolve(null),
  );
  render(
    <QueryClientProvider client={createQueryClient()}>
      <BackgroundActivityCard />
    </QueryClientProvider>,
  );
  return host;
}

describe("the notification switch of the background activity card", () => {
  it("is on by default and turning it off stores it off", async () => {
    const user = userEvent.setup();
    const host = renderCard();
    const toggle = await screen.findByRole("switch", { name: switchName });
    await waitFor(() => {
      expect(toggle).toBeEnabled();
    });
    expect(toggle).toBeChecked();

    await user.click(toggle);
    await waitFor(() => {
      expect(host.preferences().notifyWhenMyMove).toBe(false);
    });
    expect(host.invoke).toHaveBeenCalledWith("saveDesktopPreferences", { notifyWhenMyMove: false });
    expect(toggle).not.toBeChecked();
    expect(host.preferences().runInBackground).toBe(true);
  });

  it("shows the stored choice, and a save that fails says why and shows what is stored", async () => {
    const user = userEvent.setup();
    renderCard({ preferences: { notifyWhenMyMove: false } }, true);
    const toggle = await screen.findByRole("switch", { name: switchName });
    await waitFor(() => {
      expect(toggle).toBeEnabled();
    });
    expect(toggle).not.toBeChecked();

    await user.click(toggle);
    expect(await screen.findByText("The store could not be written.")).toBeInTheDocument();
    await waitFor(() => {
      expect(toggle).not.toBeChecked();
    });
  });
});
