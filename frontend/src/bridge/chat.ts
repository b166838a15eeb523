import { queryOptions } from "@tanstack/react-query";
import type { BoardDigest } from "./board";
import { invoke } from "./invoke";
import { queryKeys } from "./query-keys";

export type ChatRole = "user" | "assistant";

/** One stored chat message; `model` names the model that answered and is absent for the user's own. */
export interface ChatMessage {
  id: string;
  role: ChatRole;
  content: string;
  model?: string;
  createdAt: string;
}

/** The live conversation of one board; `threadId` is empty while there is none. */
export interface ChatThread {
  threadId: string;
  messages: ChatMessage[];
}

export interface ChatSendInput {
  threadId?: string;
  boardFingerprint: string;
  message: string;
  dashboardInput: BoardDigest;
}

export interface ChatSendResult {
  threadId: string;
  userMessage: ChatMessage;
  assistantMessage: ChatMessage;
}

export function getDesktopChatThread(boardFingerprint: string): Promise<ChatThread> {
  return invoke<ChatThread>("getDesktopChatThread", { boardFingerprint });
}

export function sendDesktopChatMessage(input: ChatSendInput): Promise<ChatSendResult> {
  const { threadId, ...rest } = input;
  return invoke<ChatSendResult>("sendDesktopChatMessage", threadId === undefined || threadId === "" ? { ...rest } : { ...rest, threadId });
}

/** Archives the board's live conversation; the answer is the empty thread that replaces it. */
export function clearDesktopChatThread(boardFingerprint: string): Promise<ChatThread> {
  return invoke<ChatThread>("clearDesktopChatThread", { boardFingerprint });
}

/**
 * The stored conversation of a board. Always stale, so reopening the panel reads
 * it again, but never refetched on focus: a refetch mid-answer would rebuild the
 * conversation under the reader.
 */
export function chatThreadQuery(boardFingerprint: string) {
  return queryOptions({
    queryKey: queryKeys.chatThread(boardFingerprint),
    queryFn: () => getDesktopChatThread(boardFingerprint),
    staleTime: 0,
    refetchOnWindowFocus: false,
  });
}
