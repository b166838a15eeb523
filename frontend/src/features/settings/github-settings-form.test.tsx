import { QueryClientProvider } from "@tanstack/react-query";
import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { createQueryClient } from "../../app/query-client";
import { installFakeHost } from "../../test/fake-host";
import { GithubSettingsForm } from "./github-settings-form";
import { isRepositoryFailure, noRepositoriesMessage } from "./repository-failure";

describe("repository failures", () => {
  it.each([
    [noRepositoriesMessage, true],
    ["GitHub answered GET /repos/acme/nope/pulls with status 404: Not Found.", true],
    ["GitHub answered GET /repos/acme/api/pulls/12 with status 404: Not Found.", true],
    ["GitHub answered GET /repos/acme/secret/pulls with status 403: Resource protected by organization SAML enforcement.", true],
    ["GitHub's GraphQL request failed: Could not resolve to a Repository with the name 'acme/nope'.", true],
    ["GitHub answered GET /repos/acme/api/pulls with status 403: API rate limit exceeded for user ID 1.", false],
    ["GitHub answered GET /repos/acme/api/pulls with status 500: Server Error.", false],
    ["GitHub answered GET /search/issues with status 422: Validation Failed.", false],
    ["GitHub answered GET /user with status 404: Not Found.", false],
    ["GitHub could not be reached for GET /repos/acme/api/pulls (Couldn't connect to server).", false],
    ["A GitHub token is required.", false],
  ])("%s", (message, expected) => {
    expect(isRepositoryFailure(message)).toBe(expected);
  });
});

describe("GitHub settings form in Settings", () => {
  it("says Saving… while the token is sealed, then tells of the save", async () => {
    let answer!: (value: unknown) => void;
    const host = installFakeHost();
    host.invoke.mockImplementation((name: string) => {
      if (name === "getDesktopGithubSettingsStatus")
        return Promise.resolve({ repositories: ["acme/api"], tokenConfigured: true, storage: "stronghold" });
      if (name === "saveDesktopGithubSettings")
        return new Promise((resolve) => {
          answer = resolve;
        });
      return Promise.resolve({ status: "synced" });
    });
    render(
      <QueryClientProvider client={createQueryClient()}>
        <GithubSettingsForm variant="settings" />
      </QueryClientProvider>,
    );
    const user = userEvent.setup();
    await screen.findByText("Token saved");
    await user.type(screen.getByLabelText("Read-only GitHub token"), "ghp_new");
    await user.click(screen.getByRole("button", { name: "Save changes" }));

    expect(await screen.findByRole("button", { name: "Saving…" })).toBeDisabled();
    answer({ repositories: ["acme/api"], tokenConfigured: true, storage: "stronghold" });
    expect(await screen.findByText("GitHub settings saved. The dashboard will now use live GitHub data.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Save changes" })).toBeEnabled();
    // A forced cycle of the core, for the filter it holds.
    expect(host.invoke).toHaveBeenCalledWith("syncDesktopNow", {});
    expect(host.invoke).not.toHaveBeenCalledWith("syncDesktopGithubData", expect.anything());
  });

  it("tells of a save naming no repository beside the repositories field", async () => {
    const host = installFakeHost();
    host.invoke.mockImplementation((name: string) =>
      name === "saveDesktopGithubSettings"
        ? Promise.reject(new Error(noRepositoriesMessage))
        : Promise.resolve({ repositories: ["acme/api"], tokenConfigured: true, storage: "stronghold" }),
    );
    render(
      <QueryClientProvider client={createQueryClient()}>
        <GithubSettingsForm variant="settings" />
      </QueryClientProvider>,
    );
    const user = userEvent.setup();
    await screen.findByText("Token saved");
    await user.clear(screen.getByLabelText("Repositories"));
    await user.click(screen.getByRole("button", { name: "Save changes" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(noRepositoriesMessage);
    expect(screen.getByLabelText("Repositories")).toHaveAccessibleDescription(expect.stringContaining(noRepositoriesMessage) as string);
    expect(screen.queryByRole("button", { name: "Retry" })).toBeNull();
  });
});
