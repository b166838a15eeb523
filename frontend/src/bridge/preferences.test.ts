import { QueryClient } from "@tanstack/react-query";
import { describe, expect, it, vi } from "vitest";
import { noPreviewFeatures } from "../state/preferences";
import { installFakeHost } from "../test/fake-host";
import {
  changeDesktopPreferences,
  legacyPreferences,
  legacyStorageKeys,
  preferencesQuery,
  readDesktopPreferences,
  type DesktopPreferences,
} from "./preferences";
import { deferred } from "../test/deferred";

const storageOf = (values: Record<string, string>) => ({ getItem: (key: string) => values[key] ?? null });
const all = (value: boolean) => ({ pullRequestDetail: value, codeReviewDetail: value, automaticCodeReview: value, boardChat: value });
const stored: DesktopPreferences = {
  boardFilterQuery: "",
  runInBackground: true,
  notifyWhenMyMove: true,
  previews: noPreviewFeatures,
  handedOver: true,
  theme: "system",
};

describe("preferences an older version left in local storage", () => {
  it.each([
    ["nothing stored", {}, {}],
    ["only a board filter, trimmed", { [legacyStorageKeys.boardFilterQuery]: " is:open " }, { boardFilterQuery: "is:open" }],
    ["an empty board filter", { [legacyStorageKeys.boardFilterQuery]: "" }, { boardFilterQuery: "" }],
    ["background mode off", { [legacyStorageKeys.runInBackground]: "false" }, { runInBackground: false }],
    ["background mode on", { [legacyStorageKeys.runInBackground]: "true" }, { runInBackground: true }],
    // Only the exact text "false" turned it off.
    ["background mode in capitals", { [legacyStorageKeys.runInBackground]: "FALSE" }, { runInBackground: true }],
    ["background mode as 0", { [legacyStorageKeys.runInBackground]: "0" }, { runInBackground: true }],
    ["all previews on", { [legacyStorageKeys.previews]: JSON.stringify(all(true)) }, { previews: all(true) }],
    [
      "some previews, with members of other types",
      { [legacyStorageKeys.previews]: JSON.stringify({ boardChat: true, pullRequestDetail: "true", codeReviewDetail: 1 }) },
      { previews: { ...all(false), boardChat: true } },
    ],
    ["unreadable previews", { [legacyStorageKeys.previews]: "{nope" }, { previews: all(false) }],
    ["previews that are not a record", { [legacyStorageKeys.previews]: "[true]" }, { previews: all(false) }],
  ])("%s", (_case, values, expected) => {
    expect(legacyPreferences(storageOf(values))).toEqual(expected);
  });

  it("reads as nothing without a storage or from one that refuses access", () => {
    expect(legacyPreferences(undefined)).toEqual({});
    const refusing = {
      getItem: () => {
        throw new Error("SecurityError");
      },
    };
    expect(legacyPreferences(refusing)).toEqual({});
  });
});

describe("reading the preferences", () => {
  it("hands over only the keys local storage holds, once, and reads the store afterwards", async () => {
    localStorage.setItem(legacyStorageKeys.boardFilterQuery, "is:open label:bug");
    localStorage.setItem(legacyStorageKeys.previews, JSON.stringify({ ...all(false), pullRequestDetail: true, boardChat: true }));
    try {
      const host = installFakeHost({ preferences: { handedOver: false } });
      const first = await readDesktopPreferences();
      const handOvers = () => host.invoke.mock.calls.filter(([name]) => name === "handOverDesktopPreferences").map(([, args]) => args);
      expect(handOvers()).toEqual([{ boardFilterQuery: "is:open label:bug", previews: { ...all(false), pullRequestDetail: true, boardChat: true } }]);
      expect(first).toEqual({
        boardFilterQuery: "is:open label:bug",
        runInBackground: true,
        notifyWhenMyMove: true,
        previews: { ...all(false), pullRequestDetail: true, boardChat: true },
        handedOver: true,
        theme: "system",
      });

      // A later start finds the store handed over: local storage is not read again.
      localStorage.setItem(legacyStorageKeys.boardFilterQuery, "is:closed");
      await expect(readDesktopPreferences()).resolves.toEqual(first);
      expect(handOvers()).toHaveLength(1);
    } finally {
      localStorage.clear();
    }
  });
});

describe("saving the preferences", () => {
  it("shows a change at once, and only the latest save's stored record", async () => {
    const host = installFakeHost();
    const answers = [deferred<DesktopPreferences>(), deferred<DesktopPreferences>()];
    let save = 0;
    host.invoke.mockImplementation((name: string) =>
      name === "saveDesktopPreferences" ? (answers[save++] ?? deferred<DesktopPreferences>()).promise : Promise.resolve(null),
    );
    const queryClient = new QueryClient();
    await queryClient.query(preferencesQuery);
    const cached = () => queryClient.getQueryData(preferencesQuery.queryKey);

    const first = changeDesktopPreferences(queryClient, { boardFilterQuery: "is:open" });
    await vi.waitFor(() => {
      expect(cached()?.boardFilterQuery).toBe("is:open");
    });
    const second = changeDesktopPreferences(queryClient, { runInBackground: false });
    await vi.waitFor(() => {
      expect(cached()).toMatchObject({ boardFilterQuery: "is:open", runInBackground: false });
    });
    // The second answer comes first; the first one's older record must not undo it.
    answers[1]?.resolve({ ...stored, boardFilterQuery: "is:open", runInBackground: false });
    answers[0]?.resolve({ ...stored, boardFilterQuery: "is:open" });
    await Promise.all([first, second]);
    expect(cached()).toEqual({ ...stored, boardFilterQuery: "is:open", runInBackground: false });
  });

  it("reads the stored record again after a failed save, and rejects with its sentence", async () => {
    const host = installFakeHost({ preferences: { boardFilterQuery: "is:open" } });
    host.invoke.mockImplementation((name: string) =>
      name === "saveDesktopPreferences" ? Promise.reject(new Error("The store is read-only.")) : Promise.resolve(null),
    );
    const queryClient = new QueryClient();
    await queryClient.query(preferencesQuery);
    await expect(changeDesktopPreferences(queryClient, { boardFilterQuery: "repo:acme/api" })).rejects.toThrow("The store is read-only.");
    await vi.waitFor(() => {
      expect(queryClient.getQueryData(preferencesQuery.queryKey)?.boardFilterQuery).toBe("is:open");
    });
  });
});
