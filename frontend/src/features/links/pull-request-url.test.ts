import { describe, expect, it } from "vitest";
import { pullRequestWebUrl } from "./pull-request-url";

describe("pull-request link rule", () => {
  it.each([
    ["the plain address", "https://github.com/octo/App/pull/12", "https://github.com/Octo/app/pull/12"],
    ["an enterprise host", "https://GHE.corp.example/octo/app/pull/12", "https://ghe.corp.example/Octo/app/pull/12"],
    ["a github name part", "https://code-github.example/octo/app/pull/12", "https://code-github.example/Octo/app/pull/12"],
    ["a query", "https://github.com/octo/app/pull/12?tab=files", undefined],
    ["an empty query", "https://github.com/octo/app/pull/12?", undefined],
    ["a fragment", "https://github.com/octo/app/pull/12#top", undefined],
    ["a port", "https://github.com:8443/octo/app/pull/12", undefined],
    ["the default port written out", "https://github.com:443/octo/app/pull/12", undefined],
    ["an extra segment", "https://github.com/octo/app/pull/12/files", undefined],
    ["a trailing slash", "https://github.com/octo/app/pull/12/", undefined],
    ["another owner", "https://github.com/evil/app/pull/12", undefined],
    ["another number", "https://github.com/octo/app/pull/13", undefined],
    ["an issue", "https://github.com/octo/app/issues/12", undefined],
    ["plain http", "http://github.com/octo/app/pull/12", undefined],
    ["credentials", "https://me:secret@github.com/octo/app/pull/12", undefined],
    ["a look-alike host", "https://githubusercontent.evil.example/octo/app/pull/12", undefined],
    ["a host merely containing github", "https://notgithub.com/octo/app/pull/12", undefined],
    ["javascript", "javascript:alert(1)//github.com/octo/app/pull/12", undefined],
    ["not an address", "pull 12", undefined],
  ])("%s", (_case, url, expected) => {
    expect(pullRequestWebUrl(url, "Octo/app", 12)).toBe(expected);
  });
});
