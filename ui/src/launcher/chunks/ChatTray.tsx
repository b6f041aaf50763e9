// Stand-in for the docked chat windows until the social hub exists: draws nothing.
import type { ChatWindowView } from '../friends';

export interface ChatTrayProps {
  chatWindows: ChatWindowView[];
  onSendMessage(chatId: string, text: string): void | Promise<void>;
  onCloseChat(chatId: string): void;
  onMinimizeChat(chatId: string): void;
  onActivateChat(chatId: string): void;
}

export function ChatTray(_props: ChatTrayProps) {
  return null;
}
