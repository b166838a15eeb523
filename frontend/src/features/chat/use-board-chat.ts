import { useIsMutating, useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useRef, useState } from "react";
import type { BoardDigest } from "../../bridge/board";
import { chatThreadQuery, clearDesktopChatThread, sendDesktopChatMessage, type ChatThread } from "../../bridge/chat";
import { chatSendMutationKey, queryKeys } from "../../bridge/query-keys";
import {
  blankQuestionMessage,
  failureSentence,
  fromStored,
  questionFromMessages,
  type ConversationMessage,
} from "./conversation";

export const boardNotReadyMessage = "The board is still loading. Try again in a moment.";

interface Session {
  key: string;
  messages: ConversationMessage[];
  threadId: string;
}

function seeded(key: string, stored: ChatThread | undefined): Session {
  return { key, messages: stored?.messages.map(fromStored) ?? [], threadId: stored?.threadId ?? "" };
}

function seedKeyOf(fingerprint: string, stored: ChatThread | undefined): string {
  return stored === undefined ? "" : `${fingerprint}\u0000${stored.threadId}\u0000${String(stored.messages.length)}`;
}

let localIds = 0;
function localId(prefix: string): string {
  localIds += 1;
  return `${prefix}-${String(localIds)}`;
}

/**
 * The conversation of one board: the stored thread, rebuilt whenever the board,
 * the thread or its number of messages changes, plus the turns of this session.
 * `readDigest` is asked at every send, so each question is answered against the
 * board as it is at that moment. `pending` holds while a question of this board
 * waits for its answer, including one sent before the panel was last closed.
 */
export function useBoardChat(fingerprint: string, readDigest: () => BoardDigest | undefined) {
  const queryClient = useQueryClient();
  const thread = useQuery(chatThreadQuery(fingerprint));
  const { mutateAsync: ask } = useMutation({ mutationKey: chatSendMutationKey(fingerprint), mutationFn: sendDesktopChatMessage });
  const pending = useIsMutating({ mutationKey: chatSendMutationKey(fingerprint) }) > 0;
  const currentFingerprint = useRef(fingerprint);
  useEffect(() => {
    currentFingerprint.current = fingerprint;
  }, [fingerprint]);

  // The conversation is rebuilt from the stored thread whenever the board, the
  // thread or its number of messages changes; the thread id in use starts as
  // the stored one and is replaced by each answer's.
  const stored = thread.data;
  const seedKey = seedKeyOf(fingerprint, stored);
  const [session, setSession] = useState<Session>(() => seeded(seedKey, stored));
  if (session.key !== seedKey) setSession(seeded(seedKey, stored));
  const { messages, threadId } = session;
  const setMessages = useCallback((update: (current: ConversationMessage[]) => ConversationMessage[]) => {
    setSession((current) => ({ ...current, messages: update(current.messages) }));
  }, []);

  const send = useCallback(
    async (text: string) => {
      if (pending) return;
      const user: ConversationMessage = { id: localId("question"), role: "user", parts: [{ type: "text", text }] };
      const next = [...messages, user];
      setMessages(() => next);
      const fail = (sentence: string) => {
        setMessages((current) => [...current, { id: localId("failure"), role: "assistant", parts: [], error: sentence }]);
      };
      const question = questionFromMessages(next);
      if (question === "") {
        fail(blankQuestionMessage);
        return;
      }
      const digest = readDigest();
      if (digest === undefined) {
        fail(boardNotReadyMessage);
        return;
      }
      const asked = fingerprint;
      try {
        const result = await ask({
          threadId,
          boardFingerprint: asked,
          message: question,
          dashboardInput: digest,
        });
        if ("dropped" in result) {
          // The conversation was archived while the model answered: the
          // question goes with it, and the panel shows what is stored now.
          if (currentFingerprint.current === asked) setMessages((current) => current.filter((message) => message.id !== user.id));
          await queryClient.invalidateQueries({ queryKey: queryKeys.chatThread(asked) });
          return;
        }
        if (currentFingerprint.current === asked) setSession((current) => ({ ...current, threadId: result.threadId }));
        // The cache takes the exchange, which rebuilds the conversation with it.
        queryClient.setQueryData<ChatThread>(queryKeys.chatThread(asked), (old) => ({
          threadId: result.threadId,
          messages: [...(old?.threadId === result.threadId ? old.messages : []), result.userMessage, result.assistantMessage],
        }));
      } catch (failure) {
        if (currentFingerprint.current === asked) fail(failureSentence(failure));
      }
    },
    [ask, fingerprint, messages, pending, queryClient, readDigest, setMessages, threadId],
  );

  const clear = useMutation({
    mutationFn: () => clearDesktopChatThread(fingerprint),
    onSuccess: (cleared) => {
      queryClient.setQueryData(queryKeys.chatThread(fingerprint), cleared);
      // Turns that never reached the store (failed ones) go too.
      setSession(seeded(seedKeyOf(fingerprint, cleared), cleared));
    },
  });

  return { thread, messages, pending, send, clear };
}
