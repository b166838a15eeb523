import { MessageCircle, MessageSquarePlus, Sparkles, X } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent, type SyntheticEvent } from "react";
import type { BoardDigest } from "../../bridge/board";
import { usePreviewFeatures } from "../../state/preferences";
import { Button } from "../../ui/button";
import { classNames } from "../../ui/class-names";
import { ErrorBand } from "../../ui/feedback";
import { InHeader } from "../../ui/header-slot";
import { IconButton } from "../../ui/icon-button";
import { Spinner } from "../../ui/spinner";
import { AiCallWaitText, AiMarkdown, useAiActive } from "../ai";
import { messageText, type ConversationMessage } from "./conversation";
import { useBoardChat } from "./use-board-chat";

export const emptyConversationText =
  "Ask anything about the pull requests on your applied board — which need you, what changed, who's blocking whom. Answers come only from your board's data.";

export const thinkingText = "Thinking…";

interface BoardChatProps {
  /** The stored board filter query ("" for none): each board keeps its own conversation. */
  fingerprint: string;
  /** The dashboard's digest as shown right now; read at every send. */
  readDigest: () => BoardDigest | undefined;
}

/**
 * The board chat of the dashboard, shown only while AI is active and the
 * preview is on: closed, a launcher in the app header; open, a column at the
 * screen's right that the board makes room for. Neither lies over the board,
 * so no card, filter or header control is ever hidden behind the chat.
 */
export function BoardChatLauncher(props: BoardChatProps) {
  const aiActive = useAiActive() === "active";
  const [features] = usePreviewFeatures();
  const [open, setOpen] = useState(false);
  const launcher = useRef<HTMLButtonElement>(null);
  const closedHere = useRef(false);
  useEffect(() => {
    // Closing the panel hands the keyboard back to the launcher that opened it.
    if (!open && closedHere.current) launcher.current?.focus();
    closedHere.current = false;
  }, [open]);
  if (!aiActive || !features.boardChat) return null;
  if (open) {
    return (
      <BoardChatPanel
        {...props}
        onClose={() => {
          closedHere.current = true;
          setOpen(false);
        }}
      />
    );
  }
  return (
    <InHeader>
      <button
        ref={launcher}
        type="button"
        aria-label="Open the board chat"
        onClick={() => {
          setOpen(true);
        }}
        className="inline-flex h-8 items-center gap-2 rounded-full bg-inverse px-3.5 text-sm font-medium text-inverse-foreground hover:bg-inverse-hover focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-focus-ring"
      >
        <MessageCircle aria-hidden="true" className="size-4" />
        Ask about your board
      </button>
    </InHeader>
  );
}

export function BoardChatPanel({ fingerprint, readDigest, onClose }: BoardChatProps & { onClose: () => void }) {
  const chat = useBoardChat(fingerprint, readDigest);
  const [draft, setDraft] = useState("");
  const composer = useRef<HTMLTextAreaElement>(null);
  const list = useRef<HTMLDivElement>(null);

  useEffect(() => {
    composer.current?.focus();
  }, []);
  useEffect(() => {
    // The list follows new messages and the pending line.
    const element = list.current;
    if (element !== null) element.scrollTop = element.scrollHeight;
  }, [chat.messages.length, chat.pending]);

  const submit = (event?: SyntheticEvent) => {
    event?.preventDefault();
    if (chat.pending) return;
    const text = draft;
    setDraft("");
    void chat.send(text);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing) submit(event);
  };

  return (
    <section
      aria-label="Board chat"
      onKeyDown={(event) => {
        // Escape closes the chat, and focus goes back to its launcher.
        if (event.key === "Escape" && !event.defaultPrevented && !event.nativeEvent.isComposing) {
          event.preventDefault();
          onClose();
        }
      }}
      className="flex h-full w-[clamp(340px,36vw,420px)] shrink-0 flex-col overflow-hidden border-l border-border bg-surface"
    >
      <header className="flex items-center gap-2 border-b border-border px-4 py-3">
        <Sparkles aria-hidden="true" className="size-4 text-indigo-600" />
        <div className="min-w-0 flex-1">
          <h2 className="text-sm font-semibold text-neutral-900">Board chat</h2>
          <p className="text-xs text-neutral-500">grounded in your filtered cards</p>
        </div>
        {/* Not while an answer is on its way: it belongs to the thread a new chat would archive. */}
        <IconButton
          label="Start a new chat"
          icon={MessageSquarePlus}
          disabled={chat.clear.isPending || chat.pending}
          spinning={chat.clear.isPending}
          onClick={() => {
            chat.clear.mutate();
          }}
        />
        <IconButton label="Close chat" icon={X} onClick={onClose} />
      </header>
      <div ref={list} className="min-h-0 flex-1 space-y-3 overflow-y-auto px-4 py-3">
        {chat.clear.isError && <ErrorBand message={chat.clear.error.message} />}
        {chat.thread.isError ? (
          <ErrorBand
            message={chat.thread.error.message}
            onRetry={() => void chat.thread.refetch()}
            retrying={chat.thread.isFetching}
          />
        ) : chat.thread.data === undefined ? (
          <p className="flex items-center gap-2 text-sm text-neutral-500">
            <Spinner />
            Loading conversation…
          </p>
        ) : chat.messages.length === 0 ? (
          <div className="flex flex-col items-center gap-3 px-4 py-10 text-center text-sm text-neutral-500">
            <MessageCircle aria-hidden="true" className="size-6" />
            <p>{emptyConversationText}</p>
          </div>
        ) : (
          <ul className="space-y-3">
            {chat.messages.map((message) => (
              <Bubble key={message.id} message={message} />
            ))}
          </ul>
        )}
        {chat.pending && (
          <p className="flex items-center gap-2 text-sm text-neutral-500">
            <Spinner />
            <AiCallWaitText fallback={thinkingText} />
          </p>
        )}
      </div>
      <form onSubmit={submit} className="flex items-end gap-2 border-t border-border px-4 py-3">
        <textarea
          ref={composer}
          rows={1}
          value={draft}
          aria-label="Your question"
          placeholder="Ask about your board…"
          onChange={(event) => {
            setDraft(event.target.value);
          }}
          onKeyDown={onKeyDown}
          className="field-sizing-content max-h-40 min-h-9 flex-1 resize-none rounded-md border border-border px-3 py-2 text-sm focus-visible:outline-2 focus-visible:outline-focus-ring"
        />
        <Button type="submit" variant="primary" disabled={chat.pending}>
          Send
        </Button>
      </form>
    </section>
  );
}

function Bubble({ message }: { message: ConversationMessage }) {
  if (message.role === "user") {
    return (
      <li className="flex justify-end">
        <p className="max-w-[85%] rounded-lg bg-inverse px-3 py-2 text-sm whitespace-pre-wrap text-inverse-foreground">{messageText(message)}</p>
      </li>
    );
  }
  const text = messageText(message);
  return (
    <li className="flex flex-col items-start gap-1">
      {text !== "" && (
        <div className="max-w-[85%] rounded-lg bg-neutral-100 px-3 py-2 text-sm text-neutral-900">
          <AiMarkdown>{text}</AiMarkdown>
        </div>
      )}
      {message.error !== undefined && (
        <p role="alert" className={classNames("max-w-[85%] rounded-lg bg-rose-50 px-3 py-2 text-sm text-rose-700")}>
          {message.error}
        </p>
      )}
    </li>
  );
}
