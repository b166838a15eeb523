import { queryOptions } from "@tanstack/react-query";
import { z } from "zod";
import type { BoardDigest } from "./board";
import { invoke } from "./invoke";
import { queryKeys } from "./query-keys";
import { absentOr } from "./result-shape";

export const chatRoleSchema = z.enum(["user", "assistant"]);
export type ChatRole = z.infer<typeof chatRoleSchema>;

/** One stored chat message; `model` names the model that answered and is absent for the user's own. */
export const chatMessageSchema = z.strictObject({
  id: z.string(),
  role: chatRoleSchema,
  content: z.string(),
  model: absentOr(z.string()),
  createdAt: z.string(),
});
export type ChatMessage = z.infer<typeof chatMessageSchema>;

/** The live conversation of one board; `threadId` is empty while there is none. */
export const chatThreadSchema = z.strictObject({
  threadId: z.string(),
  messages: z.array(chatMessageSchema),
});
export type ChatThread = z.infer<typeof chatThreadSchema>;

export interface ChatSendInput {
  threadId?: string;
  boardFingerprint: string;
  message: string;
  dashboardInput: BoardDigest;
}

/** A stored exchange: the question and its answer, in the thread they went to. */
export const chatExchangeSchema = z.strictObject({
  threadId: z.string(),
  userMessage: chatMessageSchema,
  assistantMessage: chatMessageSchema,
});
export type ChatExchange = z.infer<typeof chatExchangeSchema>;

/** The thread was archived while the model answered: nothing was stored, and nothing is shown. */
export const chatDroppedSchema = z.strictObject({ dropped: z.literal(true) });

export const chatSendResultSchema = z.union([chatExchangeSchema, chatDroppedSchema]);
export type ChatSendResult = z.infer<typeof chatSendResultSchema>;

export function getDesktopChatThread(boardFingerprint: string): Promise<ChatThread> {
  return invoke("getDesktopChatThread", { boardFingerprint }, chatThreadSchema);
}

/** Asks the model and stores the exchange, unless the thread was archived before the answer came (`dropped`). */
export function sendDesktopChatMessage(input: ChatSendInput): Promise<ChatSendResult> {
  const { threadId, ...rest } = input;
  return invoke(
    "sendDesktopChatMessage",
    threadId === undefined || threadId === "" ? { ...rest } : { ...rest, threadId },
    chatSendResultSchema,
  );
}

/** Archives the board's live conversation; the answer is the empty thread that replaces it. */
export function clearDesktopChatThread(boardFingerprint: string): Promise<ChatThread> {
  return invoke("clearDesktopChatThread", { boardFingerprint }, chatThreadSchema);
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
