import { QueryClientProvider } from "@tanstack/react-query";
import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { createQueryClient } from "../../app/query-client";
import { installFakeHost } from "../../test/fake-host";
import { MirrorsCard } from "./mirrors-card";

type Answer = unknown;

function renderCard(answers: Record<string, Answer[]>) {
  const host = installFakeHost();
  host.invoke.mockImplementation((name: string) => {
    const queue = answers[name] ?? [];
    const answer = queue.length > 1 ? queue.shift() : queue[0];
    return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer ?? null);
  });
  render(
    <QueryClientProvider client={createQueryClient()}>
      <MirrorsCard />
    </QueryClientProvider>,
  );
  return host;
}

const withMirrors = {
  gitAvailable: true,
  gitVersion: "git version 2.39.5",
  mirrors: [
    { repository: "octo-org/hello.world", size: "1023 KiB" },
    { repository: "acme/api", size: "1.50 MiB" },
  ],
};

describe("local repository mirrors card", () => {
  it("lists each mirror with its size and deletes them all, then reads the status again", async () => {
    const user = userEvent.setup();
    const host = renderCard({
      getDesktopMirrorStatus: [withMirrors, { gitAvailable: true, gitVersion: "git version 2.39.5", mirrors: [] }],
      deleteDesktopMirrors: [null],
    });
    expect(screen.getByRole("status", { name: "Loading mirror status" })).toBeInTheDocument();
    expect(await screen.findByText("git ready")).toBeInTheDocument();
    expect(screen.getByText("Using git version 2.39.5.")).toBeInTheDocument();
    expect(screen.getByText("Mirrors (2)")).toBeInTheDocument();
    const rows = within(screen.getByRole("list", { name: "Mirrors" })).getAllByRole("listitem");
    expect(rows.map((row) => row.textContent)).toEqual(["octo-org/hello.world1023 KiB", "acme/api1.50 MiB"]);

    await user.click(screen.getByRole("button", { name: "Delete all mirrors" }));
    await waitFor(() => {
      expect(host.invoke).toHaveBeenCalledWith("deleteDesktopMirrors", {});
    });
    expect(
      await screen.findByText("No mirrors yet. Generating a brief creates one for that pull request's repository."),
    ).toBeInTheDocument();
    expect(screen.getByText("Mirrors (0)")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Delete all mirrors" })).toBeDisabled();
  });

  it("shows a refused delete's message and keeps the mirrors", async () => {
    const user = userEvent.setup();
    renderCard({
      getDesktopMirrorStatus: [withMirrors],
      deleteDesktopMirrors: [new Error("Mirrors are in use by a running diff or review. Try again when it finishes.")],
    });
    await user.click(await screen.findByRole("button", { name: "Delete all mirrors" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Mirrors are in use by a running diff or review. Try again when it finishes.",
    );
    expect(screen.getByText("Mirrors (2)")).toBeInTheDocument();
  });

  it("without git says how to enable mirrors", async () => {
    renderCard({ getDesktopMirrorStatus: [{ gitAvailable: false, mirrors: [] }] });
    expect(await screen.findByText("git not found")).toBeInTheDocument();
    expect(screen.getByText("Install git and restart the app to enable local repository mirrors.")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Delete all mirrors" })).not.toBeInTheDocument();
  });

  it("shows a failed load in a red band whose Retry fetches again", async () => {
    const user = userEvent.setup();
    const host = renderCard({
      getDesktopMirrorStatus: [new Error("Permission denied"), withMirrors],
    });
    expect(await screen.findByRole("alert")).toHaveTextContent("Permission denied");
    await user.click(screen.getByRole("button", { name: "Retry" }));
    expect(await screen.findByText("Mirrors (2)")).toBeInTheDocument();
    expect(host.invoke.mock.calls.filter(([name]) => name === "getDesktopMirrorStatus")).toHaveLength(2);
  });

  it("treats an unreadable answer as a failed load", async () => {
    renderCard({ getDesktopMirrorStatus: [{ gitAvailable: "yes", mirrors: null }] });
    expect(await screen.findByRole("alert")).toHaveTextContent("The desktop app reported an unreadable mirror status.");
  });
});
