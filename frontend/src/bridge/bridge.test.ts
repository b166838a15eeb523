import { describe, expect, it, vi } from "vitest";
import { z } from "zod";
import { installFakeHost } from "../test/fake-host";
import {
  autostartIsEnabled,
  disableAutostart,
  enableAutostart,
  log,
  LogLevel,
  openUrl,
} from "./commands";
import { listen, unlisten } from "./events";
import { hostVersion, isInsideHost } from "./host";
import { getDesktopBoard } from "./board";
import { getDesktopPullRequestDiff } from "./code-review";
import { invoke, OutsideHostError } from "./invoke";
import { getDesktopMirrorStatus } from "./mirrors";
import { memberPath, ResultShapeError } from "./result-shape";
import { boardItem, emptyDigest } from "../features/board/test-fixtures";

describe("host detection", () => {
  it("is outside the host without the marker, even if a bridge object exists", () => {
    expect(isInsideHost()).toBe(false);
    window.__quorvane = { invoke: vi.fn(), listen: vi.fn(), unlisten: vi.fn() };
    expect(isInsideHost()).toBe(false);
    expect(hostVersion()).toBeUndefined();
  });

  it("is inside the host once the marker is present", () => {
    installFakeHost();
    expect(isInsideHost()).toBe(true);
    expect(hostVersion()).toBe("0.1.0");
  });
});

describe("invoke", () => {
  it("passes the name and arguments through and resolves with the host's result", async () => {
    const host = installFakeHost();
    host.invoke.mockResolvedValue({ synced: true });

    await expect(invoke("syncDesktopGithubData", { force: true }, z.unknown())).resolves.toEqual({ synced: true });
    expect(host.invoke).toHaveBeenCalledWith("syncDesktopGithubData", { force: true });
  });

  it.each([
    ["an Error", new Error("The GitHub token is not configured.")],
    ["a bare string", "The GitHub token is not configured."],
  ])("rejects with the host's sentence when the host rejects with %s", async (_kind, rejection) => {
    installFakeHost().invoke.mockRejectedValue(rejection);

    const failure: unknown = await invoke("getDesktopSyncStatus", {}, z.unknown()).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe("The GitHub token is not configured.");
  });

  it("rejects outside the host without touching any bridge object", async () => {
    const stray = vi.fn();
    window.__quorvane = { invoke: stray, listen: vi.fn(), unlisten: vi.fn() };

    await expect(invoke("set_tray_status", { status: "Idle" }, z.null())).rejects.toThrow(OutsideHostError);
    await expect(invoke("set_tray_status", {}, z.null())).rejects.toThrow(/"set_tray_status".*desktop app/);
    expect(stray).not.toHaveBeenCalled();
  });
});

describe("result shapes", () => {
  const boardWith = (item: Record<string, unknown>) => ({ items: [item], digest: emptyDigest([]), trayQueue: [] });
  const renamed = (from: string, to: string) => {
    const { [from]: value, ...rest } = boardItem("a") as Record<string, unknown>;
    return { ...rest, [to]: value };
  };

  it("passes a result of the right shape through unchanged", async () => {
    const board = boardWith({ ...boardItem("a"), description: "Adds widgets." });
    installFakeHost().invoke.mockResolvedValue(board);
    await expect(getDesktopBoard()).resolves.toBe(board);
  });

  it.each([
    ["a renamed required member", boardWith(renamed("waitingOn", "waitingFor")), "items[0].waitingOn"],
    ["a renamed optional member", boardWith({ ...boardItem("a"), turnReason: "Bob owes a fix." }), "items[0]"],
    ["null where the core leaves a member out", boardWith({ ...boardItem("a"), description: null }), "items[0].description"],
    ["a value outside a closed set", boardWith({ ...boardItem("a"), waitingUrgency: "urgent" }), "items[0].waitingUrgency"],
    [
      "a wrong type deep inside",
      boardWith({ ...boardItem("a"), labels: [{ name: "bug", color: 7 }] }),
      "items[0].labels[0].color",
    ],
    ["no result at all", null, "(result)"],
  ])("rejects %s, naming the operation and the member", async (_case, result, path) => {
    installFakeHost().invoke.mockResolvedValue(result);
    const failure: unknown = await getDesktopBoard().catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(ResultShapeError);
    expect((failure as ResultShapeError).paths).toContain(path);
    expect((failure as Error).message).toContain(`The result of "getDesktopBoard" has an unexpected shape at \`${path}\``);
  });

  it("reports an unreadable mirror status in its own words", async () => {
    installFakeHost().invoke.mockResolvedValue({ gitAvailable: "yes", mirrors: [] });
    await expect(getDesktopMirrorStatus()).rejects.toThrow("The desktop app reported an unreadable mirror status.");
  });

  it.each([
    [[], "(result)"],
    [["items", 3, "labels", 0, "color"], "items[3].labels[0].color"],
    [[0, "id"], "[0].id"],
  ] as const)("spells the member path %j as %s", (path, text) => {
    expect(memberPath(path)).toBe(text);
  });
});

describe("a diff read in parts", () => {
  const file = (path: string) => ({ path, status: "modified", additions: 1, deletions: 0, patch: "@@ -1 +1 @@\n+x" });
  const thread = { id: "t1", isResolved: false, isOutdated: false, side: "new", comments: [] };
  // Answers `fromFile` from a list of parts of one head, or of the head the call is given.
  const parts = (head: (call: number) => string, nextFiles: (number | undefined)[]) => {
    let call = 0;
    return (_name: string, args: object) => {
      const { fromFile } = args as { fromFile: number };
      const index = [0, ...nextFiles].indexOf(fromFile);
      const nextFile = nextFiles[index];
      return Promise.resolve({
        headSha: head(call++),
        files: [file(`f${String(fromFile)}`)],
        reviewThreads: fromFile === 0 ? [thread] : [],
        ...(nextFile === undefined ? {} : { nextFile }),
      });
    };
  };

  it("joins the parts in order, with the threads of the first", async () => {
    const host = installFakeHost();
    host.invoke.mockImplementation(parts(() => "abc", [3, 7, undefined]));
    const diff = await getDesktopPullRequestDiff("pr-1", "");
    expect(diff).toEqual({ headSha: "abc", files: [file("f0"), file("f3"), file("f7")], reviewThreads: [thread] });
    expect(host.invoke.mock.calls.map(([, args]) => (args as { fromFile: number }).fromFile)).toEqual([0, 3, 7]);
  });

  it("starts over when the head moves between parts, and gives up on a head that keeps moving", async () => {
    const host = installFakeHost();
    host.invoke.mockImplementation(parts((call) => (call < 1 ? "old" : "new"), [3, undefined]));
    await expect(getDesktopPullRequestDiff("pr-1", "")).resolves.toMatchObject({ headSha: "new", files: [file("f0"), file("f3")] });
    expect(host.invoke).toHaveBeenCalledTimes(4);

    host.invoke.mockImplementation(parts((call) => `head-${String(call)}`, [3, undefined]));
    await expect(getDesktopPullRequestDiff("pr-1", "")).rejects.toThrow("the pull request kept changing");
  });

  it("refuses parts that do not move forward instead of asking forever", async () => {
    installFakeHost().invoke.mockImplementation(parts(() => "abc", [3, 3]));
    await expect(getDesktopPullRequestDiff("pr-1", "")).rejects.toThrow("its parts do not follow one another");
  });
});

describe("host events", () => {
  it("delegates listen and unlisten to the host", () => {
    const host = installFakeHost();
    const handler = vi.fn();

    const id = listen("tray-open-settings", handler);
    expect(host.listen).toHaveBeenCalledExactlyOnceWith("tray-open-settings", handler);
    expect(host.listen).toHaveReturnedWith(id);

    unlisten(id);
    expect(host.unlisten).toHaveBeenCalledExactlyOnceWith(id);
  });

  it("registers nothing outside the host", () => {
    expect(() => {
      unlisten(listen("board-changed", vi.fn()));
    }).not.toThrow();
  });
});

describe("native commands", () => {
  it.each([
    ["openUrl", () => openUrl("https://example.org/"), "open_url", { url: "https://example.org/" }],
    ["enableAutostart", () => enableAutostart(), "autostart_enable", {}],
    ["disableAutostart", () => disableAutostart(), "autostart_disable", {}],
    [
      "log with a location",
      () => log(LogLevel.Error, "boom", "webview:src/app.tsx"),
      "log",
      { level: 5, message: "boom", location: "webview:src/app.tsx" },
    ],
    ["log without a location", () => log(LogLevel.Warn, "careful"), "log", { level: 4, message: "careful" }],
  ] as const)("%s calls the host command with its named arguments", async (_name, call, command, args) => {
    const host = installFakeHost();
    await expect(call()).resolves.toBeNull();
    expect(host.invoke).toHaveBeenCalledExactlyOnceWith(command, args);
  });

  it("reads the autostart state as a boolean and refuses anything else", async () => {
    const host = installFakeHost();
    host.invoke.mockResolvedValueOnce(true);
    await expect(autostartIsEnabled()).resolves.toBe(true);
    expect(host.invoke).toHaveBeenCalledWith("autostart_is_enabled", {});

    host.invoke.mockResolvedValueOnce("yes");
    await expect(autostartIsEnabled()).rejects.toThrow(/autostart/);
  });
});
