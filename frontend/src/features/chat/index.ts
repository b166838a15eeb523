export { BoardChatLauncher, BoardChatPanel } from "./board-chat";
