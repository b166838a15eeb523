import { QueryClientProvider } from "@tanstack/react-query";
import { render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { createQueryClient } from "../../app/query-client";
import type { RateLimitReading } from "../../bridge/status-report";
import { installFakeHost } from "../../test/fake-host";
import { GithubQuota } from "./github-quota";
import { quotaLine } from "./quota-lines";

const now = new Date(2027, 0, 4, 10, 0).getTime();
const at = (hour: number, minute: number) => new Date(2027, 0, 4, hour, minute).getTime() / 1000;
const reading = (remaining: number, limit?: number, reset?: number): RateLimitReading => ({
  remaining,
  ...(limit === undefined ? {} : { limit }),
  ...(reset === undefined ? {} : { reset }),
  seenAt: "2027-01-04T09:55:00.000Z",
});

describe("GitHub quota lines", () => {
  it.each<[string, RateLimitReading | undefined, string, boolean]>([
    ["never seen", undefined, "unknown until the next sync", false],
    ["plenty left", reading(4321, 5000, at(10, 42)), "4,321 of 5,000 left · resets at 10:42", false],
    ["exactly a fifth is not low", reading(1000, 5000, at(10, 42)), "1,000 of 5,000 left · resets at 10:42", false],
    ["just under a fifth", reading(999, 5000, at(10, 42)), "999 of 5,000 left · resets at 10:42", true],
    ["used up", reading(0, 5000, at(10, 42)), "0 of 5,000 left · resets at 10:42", true],
    // Kept before the quota itself was recorded: no share to judge.
    ["quota unknown", reading(12, undefined, at(10, 42)), "12 left · resets at 10:42", false],
    ["reset already passed", reading(3, 5000, at(9, 30)), "3 of 5,000 left · reset at 09:30: full again", false],
    ["no reset time", reading(50, 5000), "50 of 5,000 left", true],
  ])("%s", (_name, value, text, low) => {
    expect(quotaLine("REST requests", value, now)).toEqual({ label: "REST requests", text, low });
  });
});

describe("GitHub quota in Settings", () => {
  it("shows both quotas from the status report, the low one in amber", async () => {
    const host = installFakeHost();
    host.invoke.mockImplementation((name: string) =>
      Promise.resolve(
        name === "getDesktopStatusReport"
          ? {
              repositories: ["acme/widgets"],
              database: { path: "/tmp/vellicor.sqlite", sizeBytes: 1024 },
              githubRateLimits: { rest: reading(4900, 5000, Date.now() / 1000 + 3600), graphql: reading(400, 5000, Date.now() / 1000 + 3600) },
            }
          : null,
      ),
    );
    render(
      <QueryClientProvider client={createQueryClient()}>
        <GithubQuota />
      </QueryClientProvider>,
    );
    const section = await screen.findByRole("region", { name: "GitHub quota" });
    const rest = within(section).getByText(/^4,900 of 5,000 left · resets at \d\d:\d\d$/);
    const graphql = within(section).getByText(/^400 of 5,000 left · resets at \d\d:\d\d$/);
    expect(rest).not.toHaveClass("text-amber-700");
    expect(graphql).toHaveClass("text-amber-700");
    expect(within(section).getByText("GraphQL points")).toBeInTheDocument();
    expect(within(section).getByText("Less than a fifth is left: syncs may wait until the quota resets.")).toBeInTheDocument();
  });
});
