import { QueryClientProvider } from "@tanstack/react-query";
import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { describe, expect, it } from "vitest";
import { createQueryClient } from "../../app/query-client";
import { installFakeHost } from "../../test/fake-host";
import { BackupCard } from "./backup-card";
import { GithubSettingsForm } from "./github-settings-form";

function renderWithHost(element: ReactNode, answers: Record<string, unknown>) {
  const host = installFakeHost();
  host.invoke.mockImplementation((name: string) => {
    const answer = answers[name];
    return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer ?? null);
  });
  render(<QueryClientProvider client={createQueryClient()}>{element}</QueryClientProvider>);
  return host;
}

describe("GitHub settings form", () => {
  it("fills from the saved settings, sends blanks as absent and clears the token after confirming", async () => {
    const user = userEvent.setup();
    const host = renderWithHost(<GithubSettingsForm variant="settings" />, {
      getDesktopGithubSettingsStatus: { repositories: ["acme/api", "acme/web"], viewerLogin: "octocat", tokenConfigured: true, storage: "stronghold" },
      saveDesktopGithubSettings: new Error("Add at least one repository as owner/name."),
      clearDesktopGithubToken: { repositories: ["acme/api", "acme/web"], tokenConfigured: false, storage: "stronghold" },
    });
    expect(await screen.findByText("Token saved")).toBeInTheDocument();
    expect(screen.getByLabelText("Repositories")).toHaveValue("acme/api, acme/web");
    expect(screen.getByLabelText("Read-only GitHub token")).toHaveAttribute("placeholder", "Leave blank to keep the saved token");

    await user.clear(screen.getByLabelText("Your GitHub username"));
    await user.click(screen.getByRole("button", { name: "Save changes" }));
    expect(await screen.findByText("Add at least one repository as owner/name.")).toBeInTheDocument();
    expect(host.invoke).toHaveBeenCalledWith("saveDesktopGithubSettings", { repositories: "acme/api, acme/web" });

    await user.click(screen.getByRole("button", { name: "Clear saved token" }));
    expect(screen.getByText("Clear the saved token?")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    expect(host.invoke).not.toHaveBeenCalledWith("clearDesktopGithubToken", {});
    await user.click(screen.getByRole("button", { name: "Clear saved token" }));
    await user.click(screen.getByRole("button", { name: "Clear token" }));
    await waitFor(() => {
      expect(host.invoke).toHaveBeenCalledWith("clearDesktopGithubToken", {});
    });
  });
});

describe("backup card", () => {
  it.each([
    [{ filename: "quorvane-sqlite-backup-20260310120000000.sqlite", path: "/home/me/Downloads/quorvane-sqlite-backup-20260310120000000.sqlite" },
      "Created quorvane-sqlite-backup-20260310120000000.sqlite at /home/me/Downloads/quorvane-sqlite-backup-20260310120000000.sqlite"],
    [{ filename: "quorvane-sqlite-backup-20260310120000000.sqlite", path: "" }, "Created quorvane-sqlite-backup-20260310120000000.sqlite."],
  ])("reports the created file", async (result, line) => {
    const user = userEvent.setup();
    renderWithHost(<BackupCard />, { createDesktopSqliteBackup: result });
    await user.click(screen.getByRole("button", { name: "Create backup" }));
    expect(await screen.findByRole("status")).toHaveTextContent(line);
  });
});
