import { QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { describe, expect, it } from "vitest";
import { createQueryClient } from "../../app/query-client";
import type { BoardDigest } from "../../bridge/board";
import type { ChatMessage, ChatSendInput, ChatThread } from "../../bridge/chat";
import { changeDesktopPreferences } from "../../bridge/preferences";
import { noPreviewFeatures } from "../../state/preferences";
import { installFakeHost } from "../../test/fake-host";
import { HeaderSlotProvider, HeaderSlotTarget } from "../../ui/header-slot";
import { TooltipProvider } from "../../ui/tooltip";
import { BoardChatLauncher, BoardChatPanel } from "./board-chat";
import { questionFromMessages } from "./conversation";

const digest = { metrics: { openReviewCount: 0 }, items: [] } as unknown as BoardDigest;

const noop = () => undefined;

function stored(id: string, role: "user" | "assistant", content: string): ChatMessage {
  return { id, role, content, createdAt: "2026-12-15T10:00:00.000Z" };
}

function setup(initial: ChatThread = { threadId: "", messages: [] }, loadFailures = 0, previews = noPreviewFeatures) {
  const host = installFakeHost({ preferences: { previews } });
  let failuresLeft = loadFailures;
  const sends: ChatSendInput[] = [];
  let sendFailure: Error | undefined;
  let answers = 0;
  host.invoke.mockImplementation((name, args) => {
    if (name === "getDesktopChatThread") {
      if (failuresLeft > 0) {
        failuresLeft -= 1;
        return Promise.reject(new Error("The local store could not be read."));
      }
      return Promise.resolve(initial);
    }
    if (name === "clearDesktopChatThread") return Promise.resolve({ threadId: "", messages: [] });
    if (name === "getDesktopAiSettings") return Promise.resolve({ enabled: true, provider: "codex", model: "m", apiKeyConfigured: false });
    if (name === "sendDesktopChatMessage") {
      const input = args as unknown as ChatSendInput;
      sends.push(input);
      if (sendFailure !== undefined) return Promise.reject(sendFailure);
      answers += 1;
      return Promise.resolve({
        threadId: "t1",
        userMessage: stored(`u${String(answers)}`, "user", input.message),
        assistantMessage: stored(`a${String(answers)}`, "assistant", `**Answer** ${String(answers)}`),
      });
    }
    return Promise.resolve(null);
  });
  const client = createQueryClient();
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>
      <TooltipProvider>{children}</TooltipProvider>
    </QueryClientProvider>
  );
  return {
    host,
    client,
    sends,
    wrapper,
    failWith: (failure: Error | undefined) => {
      sendFailure = failure;
    },
  };
}

async function ask(question: string) {
  const box = screen.getByRole("textbox", { name: "Your question" });
  await userEvent.type(box, question);
  await userEvent.click(screen.getByRole("button", { name: "Send" }));
}

describe("board chat", () => {
  it("takes the question from the latest user message's text parts", () => {
    const cases: [Parameters<typeof questionFromMessages>[0], string][] = [
      [[], ""],
      [[{ id: "1", role: "user", parts: [{ type: "text", text: " first " }] }], "first"],
      [
        [
          { id: "1", role: "user", parts: [{ type: "text", text: "old" }] },
          { id: "2", role: "assistant", parts: [{ type: "text", text: "answer" }] },
          { id: "3", role: "user", parts: [{ type: "text", text: "  line one" }, { type: "text", text: "line two  " }] },
          { id: "4", role: "assistant", parts: [] },
        ],
        "line one\nline two",
      ],
    ];
    for (const [messages, question] of cases) expect(questionFromMessages(messages)).toBe(question);
  });

  it("refuses a blank question without calling the core", async () => {
    const { wrapper, sends } = setup();
    render(<BoardChatPanel fingerprint="q" readDigest={() => digest} onClose={noop} />, { wrapper });
    await screen.findByText(/Ask anything about the pull requests/);
    expect(screen.getByRole("textbox", { name: "Your question" })).toHaveFocus();
    await ask("   ");
    expect(await screen.findByText("Type a question to ask about your board.")).toBeInTheDocument();
    expect(sends).toHaveLength(0);
  });

  it("keeps the first exchange after its answer and sends later questions with the returned thread id", async () => {
    const { wrapper, sends, client } = setup();
    let current = digest;
    render(<BoardChatPanel fingerprint="is:open" readDigest={() => current} onClose={noop} />, { wrapper });
    await screen.findByText(/Ask anything/);
    // Enter sends; Shift+Enter breaks the line.
    await userEvent.type(screen.getByRole("textbox", { name: "Your question" }), "Which{Shift>}{Enter}{/Shift}need me?{Enter}");
    expect(await screen.findByText(/Which\s+need me\?/)).toBeInTheDocument();
    const answer = await screen.findByText("Answer");
    expect(answer.tagName).toBe("STRONG");
    expect(sends[0]).toMatchObject({ boardFingerprint: "is:open", message: "Which\nneed me?", dashboardInput: digest });
    expect(sends[0]?.threadId).toBeUndefined();
    expect(client.getQueryData<ChatThread>(["chat-thread", "is:open"])).toMatchObject({
      threadId: "t1",
      messages: [{ id: "u1" }, { id: "a1" }],
    });

    current = { ...digest, items: [] };
    await ask("And now?");
    await waitFor(() => {
      expect(screen.getAllByText("Answer")).toHaveLength(2);
    });
    expect(sends[1]).toMatchObject({ threadId: "t1", message: "And now?" });
    expect(sends[1]?.dashboardInput).toBe(current);
    // Both exchanges stay on screen.
    expect(screen.getByText(/Which\s+need me\?/)).toBeInTheDocument();
    expect(screen.queryByText("Type a question to ask about your board.")).toBeNull();
    expect(screen.getByText("And now?")).toBeInTheDocument();
  });

  it("shows the service's sentence under a failed answer, or the general one", async () => {
    const { wrapper, failWith } = setup({ threadId: "t0", messages: [stored("m1", "user", "Earlier?"), stored("m2", "assistant", "Earlier answer")] });
    render(<BoardChatPanel fingerprint="" readDigest={() => digest} onClose={noop} />, { wrapper });
    await screen.findByText("Earlier answer");
    failWith(new Error("AI mode is not enabled. Turn it on in Settings."));
    await ask("Why?");
    expect(await screen.findByText("AI mode is not enabled. Turn it on in Settings.")).toBeInTheDocument();
    failWith(new Error(""));
    await ask("Again?");
    expect(await screen.findByText("Something went wrong. Try again.")).toBeInTheDocument();
    expect(screen.getByText("Earlier?")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Send" })).toBeEnabled();
  });

  it("starts a new chat: the cleared thread replaces the old one and the next question carries no thread id", async () => {
    const { wrapper, sends, client } = setup({ threadId: "t0", messages: [stored("m1", "user", "Old?"), stored("m2", "assistant", "Old answer")] });
    render(<BoardChatPanel fingerprint="f" readDigest={() => digest} onClose={noop} />, { wrapper });
    await screen.findByText("Old answer");
    fireEvent.click(screen.getByRole("button", { name: "Start a new chat" }));
    await screen.findByText(/Ask anything/);
    expect(screen.queryByText("Old?")).toBeNull();
    expect(client.getQueryData(["chat-thread", "f"])).toEqual({ threadId: "", messages: [] });
    await ask("Fresh?");
    await screen.findByText("Answer");
    expect(sends[0]?.threadId).toBeUndefined();
    await ask("Next?");
    await waitFor(() => {
      expect(sends).toHaveLength(2);
    });
    expect(sends[1]?.threadId).toBe("t1");
  });

  it("shows a failed load with its message and a retry", async () => {
    const { wrapper } = setup({ threadId: "t0", messages: [stored("m1", "user", "Kept?")] }, 1);
    render(<BoardChatPanel fingerprint="f" readDigest={() => digest} onClose={noop} />, { wrapper });
    expect(await screen.findByText("The local store could not be read.")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(await screen.findByText("Kept?")).toBeInTheDocument();
  });

  it("disables Send and shows Thinking… while an answer is pending", async () => {
    const { wrapper, host } = setup();
    let release: (value: unknown) => void = noop;
    const fallback = host.invoke.getMockImplementation();
    host.invoke.mockImplementation((name, args) =>
      name === "sendDesktopChatMessage"
        ? new Promise((resolve) => {
            release = resolve;
          })
        : (fallback?.(name, args) ?? Promise.resolve(null)),
    );
    render(<BoardChatPanel fingerprint="f" readDigest={() => digest} onClose={noop} />, { wrapper });
    await screen.findByText(/Ask anything/);
    await ask("Slow?");
    expect(await screen.findByText("Thinking…")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Send" })).toBeDisabled();
    release({ threadId: "t9", userMessage: stored("u", "user", "Slow?"), assistantMessage: stored("a", "assistant", "Done.") });
    expect(await screen.findByText("Done.")).toBeInTheDocument();
    expect(screen.queryByText("Thinking…")).toBeNull();
    expect(screen.getByRole("button", { name: "Send" })).toBeEnabled();
  });

  it("says the answer waits for another AI request while the core reports every short slot taken, asking only while it is pending", async () => {
    const { wrapper, host } = setup();
    let release: (value: unknown) => void = noop;
    const fallback = host.invoke.getMockImplementation();
    const busy = { modelCalls: { running: 3, waiting: 1 }, reviews: { running: 2, waiting: 0 }, statusText: "Waiting for another AI request…" };
    host.invoke.mockImplementation((name, args) =>
      name === "sendDesktopChatMessage"
        ? new Promise((resolve) => {
            release = resolve;
          })
        : name === "getDesktopAiCallStatus"
          ? Promise.resolve(busy)
          : (fallback?.(name, args) ?? Promise.resolve(null)),
    );
    const statusCalls = () => host.invoke.mock.calls.filter(([name]) => name === "getDesktopAiCallStatus");
    render(<BoardChatPanel fingerprint="f" readDigest={() => digest} onClose={noop} />, { wrapper });
    await screen.findByText(/Ask anything/);
    expect(statusCalls()).toEqual([]);
    await ask("Busy?");
    expect(await screen.findByText("Waiting for another AI request…")).toBeInTheDocument();
    expect(screen.queryByText("Thinking…")).toBeNull();
    release({ threadId: "t9", userMessage: stored("u", "user", "Busy?"), assistantMessage: stored("a", "assistant", "Done.") });
    expect(await screen.findByText("Done.")).toBeInTheDocument();
    expect(screen.queryByText("Waiting for another AI request…")).toBeNull();
  });

  describe("while an answer is on its way", () => {
    const earlier: ChatThread = { threadId: "t0", messages: [stored("m1", "user", "Old?"), stored("m2", "assistant", "Old answer")] };

    /** The panel over `earlier`, whose next answer waits for `answer`; `storedNow` is what a read of the thread gives. */
    function withSlowAnswer() {
      const context = setup(earlier);
      let answer: (value: unknown) => void = noop;
      let storedNow: ChatThread = earlier;
      const fallback = context.host.invoke.getMockImplementation();
      context.host.invoke.mockImplementation((name, args) => {
        if (name === "getDesktopChatThread") return Promise.resolve(storedNow);
        if (name === "sendDesktopChatMessage")
          return new Promise((resolve) => {
            answer = resolve;
          });
        return fallback?.(name, args) ?? Promise.resolve(null);
      });
      return {
        ...context,
        answer: (value: unknown) => {
          answer(value);
        },
        archive: () => {
          storedNow = { threadId: "", messages: [] };
        },
      };
    }

    it("offers no new chat, not even in a panel opened again meanwhile", async () => {
      const { wrapper, answer } = withSlowAnswer();
      const first = render(<BoardChatPanel fingerprint="f" readDigest={() => digest} onClose={noop} />, { wrapper });
      await screen.findByText("Old answer");
      await ask("Slow?");
      expect(await screen.findByText("Thinking…")).toBeInTheDocument();
      expect(screen.getByRole("button", { name: "Start a new chat" })).toBeDisabled();

      first.unmount();
      render(<BoardChatPanel fingerprint="f" readDigest={() => digest} onClose={noop} />, { wrapper });
      await screen.findByText("Old answer");
      expect(screen.getByText("Thinking…")).toBeInTheDocument();
      expect(screen.getByRole("button", { name: "Start a new chat" })).toBeDisabled();
      expect(screen.getByRole("button", { name: "Send" })).toBeDisabled();

      answer({ threadId: "t0", userMessage: stored("u", "user", "Slow?"), assistantMessage: stored("a", "assistant", "Done.") });
      expect(await screen.findByText("Done.")).toBeInTheDocument();
      expect(screen.getByRole("button", { name: "Start a new chat" })).toBeEnabled();
      expect(screen.queryByText("Thinking…")).toBeNull();
    });

    it("drops an answer whose conversation was archived: no message, no error, and the question goes too", async () => {
      const { wrapper, client, host, answer, archive } = withSlowAnswer();
      render(<BoardChatPanel fingerprint="f" readDigest={() => digest} onClose={noop} />, { wrapper });
      await screen.findByText("Old answer");
      await ask("Late?");
      expect(await screen.findByText("Thinking…")).toBeInTheDocument();

      archive();
      answer({ dropped: true });
      expect(await screen.findByText(/Ask anything about the pull requests/)).toBeInTheDocument();
      expect(screen.queryByText("Late?")).toBeNull();
      expect(screen.queryByText("Old answer")).toBeNull();
      expect(screen.queryByRole("alert")).toBeNull();
      expect(screen.queryByText("Thinking…")).toBeNull();
      expect(client.getQueryData(["chat-thread", "f"])).toEqual({ threadId: "", messages: [] });
      expect(host.invoke.mock.calls.filter(([name]) => name === "getDesktopChatThread")).toHaveLength(2);
      expect(screen.getByRole("button", { name: "Start a new chat" })).toBeEnabled();
    });
  });

  it("keeps each board's conversation apart", async () => {
    const { wrapper, host } = setup();
    host.invoke.mockImplementation((name, args) => {
      if (name !== "getDesktopChatThread") return Promise.resolve(null);
      const fingerprint = (args as { boardFingerprint: string }).boardFingerprint;
      return Promise.resolve({ threadId: `t-${fingerprint}`, messages: [stored(`m-${fingerprint}`, "user", `Question on ${fingerprint}`)] });
    });
    const view = render(<BoardChatPanel fingerprint="one" readDigest={() => digest} onClose={noop} />, { wrapper });
    await screen.findByText("Question on one");
    view.rerender(<BoardChatPanel fingerprint="two" readDigest={() => digest} onClose={noop} />);
    await screen.findByText("Question on two");
    expect(screen.queryByText("Question on one")).toBeNull();
    view.rerender(<BoardChatPanel fingerprint="one" readDigest={() => digest} onClose={noop} />);
    await screen.findByText("Question on one");
  });

  it("shows the launcher only while AI is active and the preview is on", async () => {
    const { wrapper, client } = setup();
    const view = render(<BoardChatLauncher fingerprint="" readDigest={() => digest} />, { wrapper });
    await waitFor(() => {
      expect(screen.queryByRole("button", { name: "Open the board chat" })).toBeNull();
    });
    await act(() => changeDesktopPreferences(client, { previews: { ...noPreviewFeatures, boardChat: true } }));
    const launcher = await screen.findByRole("button", { name: "Open the board chat" });
    expect(launcher).toHaveTextContent("Ask about your board");
    await userEvent.click(launcher);
    const panel = screen.getByRole("region", { name: "Board chat" });
    // A plain click: hovering would open the tooltip, which needs layout the test DOM lacks.
    fireEvent.click(within(panel).getByRole("button", { name: "Close chat" }));
    // The keyboard goes back to the launcher that opened the panel.
    expect(screen.getByRole("button", { name: "Open the board chat" })).toHaveFocus();
    view.unmount();
  });

  it("closes on Escape from anywhere in the panel, the keyboard going back to the launcher", async () => {
    const { wrapper } = setup(undefined, 0, { ...noPreviewFeatures, boardChat: true });
    const view = render(<BoardChatLauncher fingerprint="" readDigest={() => digest} />, { wrapper });
    const user = userEvent.setup();
    await user.click(await screen.findByRole("button", { name: "Open the board chat" }));
    const question = within(screen.getByRole("region", { name: "Board chat" })).getByRole("textbox", { name: "Your question" });
    expect(question).toHaveFocus();
    await user.keyboard("half a question{Escape}");
    expect(screen.queryByRole("region", { name: "Board chat" })).toBeNull();
    expect(screen.getByRole("button", { name: "Open the board chat" })).toHaveFocus();
    view.unmount();
  });

  it("puts the launcher into the app header, and the open panel where the screen placed it", async () => {
    const { wrapper } = setup(undefined, 0, { ...noPreviewFeatures, boardChat: true });
    const view = render(
      <HeaderSlotProvider>
        <header aria-label="App header">
          <HeaderSlotTarget />
        </header>
        <main>
          <BoardChatLauncher fingerprint="" readDigest={() => digest} />
        </main>
      </HeaderSlotProvider>,
      { wrapper },
    );
    const header = within(screen.getByRole("banner", { name: "App header" }));
    await userEvent.click(await header.findByRole("button", { name: "Open the board chat" }));
    expect(within(screen.getByRole("main")).getByRole("region", { name: "Board chat" })).toBeInTheDocument();
    expect(header.queryByRole("button")).toBeNull();
    view.unmount();
  });
});
