import { QueryClientProvider } from "@tanstack/react-query";
import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { createQueryClient } from "../../app/query-client";
import { installFakeHost } from "../../test/fake-host";
import { NotesCard } from "./notes-card";

describe("notes card by keyboard", () => {
  it("puts the focus in the text box when the editor opens, and back on its button when it closes", async () => {
    const host = installFakeHost();
    let stored = "";
    host.invoke.mockImplementation((name: string, args: object) => {
      if (name === "saveDesktopPullRequestNotes") stored = (args as { notes: string }).notes;
      return Promise.resolve(name.endsWith("PullRequestNotes") ? { notes: stored } : null);
    });
    render(
      <QueryClientProvider client={createQueryClient()}>
        <NotesCard pullRequestId="pr-1" scope="" />
      </QueryClientProvider>,
    );
    const user = userEvent.setup();
    await user.click(await screen.findByRole("button", { name: "Add notes" }));
    expect(screen.getByRole("textbox", { name: "Notes" })).toHaveFocus();
    await user.keyboard("Check the migration");
    await user.click(screen.getByRole("button", { name: "Save" }));
    expect(await screen.findByRole("button", { name: "Edit notes" })).toHaveFocus();

    await user.keyboard("{Enter}");
    expect(screen.getByRole("textbox", { name: "Notes" })).toHaveFocus();
    await user.click(screen.getByRole("button", { name: "Discard" }));
    expect(screen.getByRole("button", { name: "Edit notes" })).toHaveFocus();
  });
});
