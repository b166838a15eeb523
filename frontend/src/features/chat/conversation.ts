import type { ChatMessage } from "../../bridge/chat";

export const blankQuestionMessage = "Type a question to ask about your board.";
export const genericFailureMessage = "Something went wrong. Try again.";

export interface TextPart {
  type: "text";
  text: string;
}

/** One entry of the conversation on screen; `error` marks an answer that failed, with the sentence to show. */
export interface ConversationMessage {
  id: string;
  role: "user" | "assistant";
  parts: TextPart[];
  error?: string;
}

export function fromStored(message: ChatMessage): ConversationMessage {
  return { id: message.id, role: message.role, parts: [{ type: "text", text: message.content }] };
}

export function messageText(message: ConversationMessage): string {
  return message.parts.map((part) => part.text).join("\n");
}

/** The question to send: the latest user message's text parts joined by line breaks, trimmed ("" when there is none). */
export function questionFromMessages(messages: readonly ConversationMessage[]): string {
  for (let index = messages.length - 1; index >= 0; index -= 1) {
    const message = messages[index];
    if (message?.role === "user") return messageText(message).trim();
  }
  return "";
}

/** The sentence under a failed answer: the service's own when it gave one. */
export function failureSentence(failure: unknown): string {
  const message = failure instanceof Error ? failure.message.trim() : "";
  return message === "" ? genericFailureMessage : message;
}
