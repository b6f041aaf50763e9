// The chat tray on the chat store: its windows, and what they do, come from `useChat`.
import { useChat } from '../useChat';
import { ChatTray } from './ChatTray';

export interface ChatWindowsProps {
  /** The socket is down for a moment: new messages come once it is back. */
  waitingForConnection?: boolean;
  /** The friends panel is open at the right edge: the windows stand left of it. */
  socialPanelOpen?: boolean;
}

export function ChatWindows({ waitingForConnection, socialPanelOpen }: ChatWindowsProps) {
  const chat = useChat();
  return (
    <ChatTray
      chatWindows={chat.windows}
      onSendMessage={chat.send}
      onCloseChat={chat.close}
      onMinimizeChat={chat.minimize}
      onActivateChat={chat.activate}
      onRetryLoad={chat.retryLoad}
      waitingForConnection={waitingForConnection}
      socialPanelOpen={socialPanelOpen}
    />
  );
}
