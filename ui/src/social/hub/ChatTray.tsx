// The chat windows docked at the bottom right of the main window: a panel per
// open conversation and a small tab per minimised one. It keeps only what is
// being typed; the messages come from the chat store through the root.
import { useEffect, useEffectEvent, useRef, useState, type KeyboardEvent } from 'react';
import { AnimatePresence, motion } from '../../lib/motion';
import { MessageCircle, Minus, Send, User as UserIcon, X } from 'lucide-react';
import { joinClasses } from '../../lib/utils';
import type { UserId } from '../../lib/ids';
import type { ChatWindowView, FriendView } from '../friends';
import {
  chatVisibleToPlayer,
  clockTime,
  countBadge,
  displayName,
  panelRight,
  PANEL_WIDTH_PX,
  READ_CLEAR_DELAY_MS,
  rejectionText,
  sendableText,
  tooLongNote,
  showsTimeLine,
  startsRun,
  tabRight,
  trayShift,
} from './logic';
import { useStore, type Readable } from './useStore';
import { LongText } from './LongText';
import { useSocialServices } from '../SocialServices';

export interface ChatTrayProps {
  chatWindows: ChatWindowView[];
  /** Rejects when the message was not sent; the window then keeps the text and shows why. */
  onSendMessage(friendId: UserId, text: string): void | Promise<void>;
  onCloseChat(friendId: UserId): void;
  onMinimizeChat(friendId: UserId): void;
  onActivateChat(friendId: UserId): void;
  /** Reads the conversations that could not be brought up to date, now. */
  onRetryLoad?(): void;
  /** The socket is down for a moment: new messages come once it is back. */
  waitingForConnection?: boolean;
  /** The friends panel is open at the right edge: the windows stand left of it. */
  socialPanelOpen?: boolean;
}

/** The page's own answer: its visibility and what stands topmost at the window's centre. */
function shownOnPage(element: HTMLElement, minimized: boolean): boolean {
  const doc = element.ownerDocument;
  const view = doc.defaultView;
  return chatVisibleToPlayer({
    minimized,
    pageVisible: doc.visibilityState !== 'hidden',
    element,
    rect: element.getBoundingClientRect(),
    viewport: { width: view?.innerWidth ?? 0, height: view?.innerHeight ?? 0 },
    topmostAt: typeof doc.elementFromPoint === 'function' ? (x, y) => doc.elementFromPoint(x, y) : undefined,
  });
}

/** The call card's width and its margin: the tray starts this much further from the right edge during a call. */
export const CALL_CARD_SPACE_PX = 320 + 16;
const noCallCard: Readable<boolean> = { getState: () => false, subscribe: () => () => undefined };

export const SEND_FAILED_TEXT = 'Message not sent.';

/** The reason a message was not sent, as one sentence or more, and that the text is still there. */
export function sendFailedNote(error: unknown): string {
  const reason = rejectionText(error, SEND_FAILED_TEXT).trim();
  return `${/[.!?]$/.test(reason) ? reason : reason + '.'} Your message was kept.`;
}

/** A window draws the newest this many messages; "Show earlier messages" draws as many more each time. */
export const CHAT_DRAWN_MESSAGES = 100;

/** Height of a minimised tab; open panels stand above the tabs when there are any. */
export const TAB_HEIGHT_PX = 40;

function FriendAvatar({ friend, size }: { friend: FriendView; size: number }) {
  const style = { width: size, height: size };
  return friend.avatar ? (
    <img src={friend.avatar} alt="" style={style} className="shrink-0 rounded-full object-cover" />
  ) : (
    <span style={style} className="flex shrink-0 items-center justify-center rounded-full bg-secondary text-muted-foreground">
      <UserIcon className="h-3/5 w-3/5" aria-hidden="true" />
    </span>
  );
}

/** Someone else's name inside an attribute text, isolated against direction overrides. */
const isolate = (text: string) => `\u2068${text}\u2069`;

const headerButton = 'flex h-6 w-6 items-center justify-center rounded text-muted-foreground hover:bg-accent hover:text-foreground';

// The unread counts, the call card and whether a window can be seen (see `chatVisibleToPlayer`) come from the social services.
export function ChatTray({
  chatWindows,
  onSendMessage,
  onCloseChat,
  onMinimizeChat,
  onActivateChat,
  onRetryLoad,
  waitingForConnection,
  socialPanelOpen = false,
}: ChatTrayProps) {
  const services = useSocialServices();
  const unread = services.unread;
  const isVisible = services.isChatVisible ?? shownOnPage;
  const unreadCounts = useStore(unread, (s) => s.unreadCounts);
  const callCardSpace = useStore(services.callCardShown ?? noCallCard, (shown) => (shown ? CALL_CARD_SPACE_PX : 0));
  const shift = trayShift(callCardSpace, socialPanelOpen);
  const [typed, setTyped] = useState<Record<string, string>>({});
  const [sendError, setSendError] = useState<Record<string, string | null>>({});
  const [sending, setSending] = useState<Record<string, boolean>>({});
  const [drawn, setDrawn] = useState<Record<string, number>>({});
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const scrollers = useRef(new Map<string, HTMLDivElement>());
  const panels = useRef(new Map<string, HTMLElement>());

  // A window with unread messages clears its friend's count once it has
  // been open a while and the player can see it; one that is covered or on
  // a hidden page is looked at again later. Any change of the windows, the
  // counts or the layout sets the timers afresh.
  useEffect(() => {
    const timers: ReturnType<typeof setTimeout>[] = [];
    const look = (w: ChatWindowView) => {
      const el = panels.current.get(w.id);
      if (el && isVisible(el, w.isMinimized)) unread.getState().markAsRead(w.friend.id);
      else timers.push(setTimeout(() => look(w), READ_CLEAR_DELAY_MS));
    };
    for (const w of chatWindows) {
      if (w.isMinimized || (unreadCounts[w.friend.id] ?? 0) <= 0) continue;
      timers.push(setTimeout(() => look(w), READ_CLEAR_DELAY_MS));
    }
    return () => timers.forEach(clearTimeout);
  }, [chatWindows, unreadCounts, shift, unread, isVisible]);

  // Only the counts and the minimised flags move the scroll position.
  const scrollKey = chatWindows.map((w) => `${w.id}:${w.messages.length}:${w.isMinimized ? 1 : 0}`).join('|');
  const scrollToEnds = useEffectEvent(() => {
    for (const w of chatWindows) {
      if (w.isMinimized) continue;
      const el = scrollers.current.get(w.id);
      if (el) el.scrollTop = el.scrollHeight;
    }
  });
  useEffect(() => scrollToEnds(), [scrollKey]);

  const minimised = chatWindows.filter((w) => w.isMinimized);
  const open = chatWindows.filter((w) => !w.isMinimized);

  // The text stays in the field until the backend took it; a refusal is shown under it.
  const send = async (w: ChatWindowView) => {
    const chatId = w.id;
    const raw = typed[chatId];
    const text = sendableText(raw);
    if (text === null || sending[chatId]) return;
    const tooLong = tooLongNote(raw);
    if (tooLong) {
      setSendError((e) => ({ ...e, [chatId]: tooLong }));
      return;
    }
    setSending((s) => ({ ...s, [chatId]: true }));
    setSendError((e) => ({ ...e, [chatId]: null }));
    try {
      await onSendMessage(w.friend.id, text);
      if (!live.current) return;
      // Only what was sent is cleared: text typed meanwhile stays.
      setTyped((t) => (t[chatId] === raw ? { ...t, [chatId]: '' } : t));
    } catch (error) {
      if (live.current) setSendError((e) => ({ ...e, [chatId]: sendFailedNote(error) }));
    } finally {
      if (live.current) setSending((s) => ({ ...s, [chatId]: false }));
    }
  };
  const onKey = (w: ChatWindowView) => (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      void send(w);
    }
  };

  return (
    // Above the friends panel's backdrop (its panel stands beside the windows), below dialogs.
    <div className="pointer-events-none fixed bottom-0 right-0 z-[45]" data-testid="chat-tray">
      <AnimatePresence>
        {minimised.map((w, i) => {
          const count = unreadCounts[w.friend.id] ?? 0;
          const badge = countBadge(count);
          return (
            <motion.button
              key={`tab-${w.id}`}
              type="button"
              data-testid="chat-tab"
              data-chat-id={w.id}
              title={isolate(displayName(w.friend))}
              onClick={() => {
                onActivateChat(w.friend.id);
                if (count > 0) unread.getState().markAsRead(w.friend.id);
              }}
              style={{ right: shift + tabRight(i), bottom: 0, height: TAB_HEIGHT_PX }}
              className="pointer-events-auto absolute flex w-14 items-center gap-1 rounded-t-md border border-b-0 border-border bg-card px-1.5 text-left text-foreground shadow-lg hover:bg-accent"
              initial={{ opacity: 0, scale: 0.9 }}
              animate={{ opacity: 1, scale: 1 }}
              exit={{ opacity: 0, scale: 0.9 }}
              transition={{ duration: 0.2 }}
            >
              <FriendAvatar friend={w.friend} size={24} />
              <span className="min-w-0 flex-1 truncate text-[10px]">
                <bdi>{displayName(w.friend)}</bdi>
              </span>
              {badge !== null && (
                <span
                  data-part="tab-unread"
                  className="absolute -top-2 right-0.5 flex h-5 min-w-[20px] items-center justify-center rounded-full bg-red-600 px-1 text-[10px] font-bold text-white"
                >
                  {badge}
                </span>
              )}
            </motion.button>
          );
        })}
        {open.map((w, i) => {
          const name = displayName(w.friend);
          const text = typed[w.id] ?? '';
          const note = tooLongNote(text) ?? sendError[w.id] ?? null;
          const busy = sending[w.id] === true;
          const limit = drawn[w.id] ?? CHAT_DRAWN_MESSAGES;
          const first = Math.max(0, w.messages.length - limit);
          return (
            <motion.section
              key={`panel-${w.id}`}
              ref={(el: HTMLElement | null) => {
                if (el) panels.current.set(w.id, el);
                else panels.current.delete(w.id);
              }}
              data-testid="chat-window"
              data-chat-id={w.id}
              aria-label={`Chat with ${isolate(name)}`}
              style={{
                right: shift + panelRight(i),
                bottom: minimised.length > 0 ? TAB_HEIGHT_PX + 8 : 0,
                width: PANEL_WIDTH_PX,
                height: 'min(600px, calc(100vh - 7rem))',
              }}
              className="pointer-events-auto absolute flex flex-col overflow-hidden rounded-t-lg border border-b-0 border-border bg-card text-foreground shadow-2xl"
              initial={{ opacity: 0, scale: 0.95 }}
              animate={{ opacity: 1, scale: 1 }}
              exit={{ opacity: 0, scale: 0.95 }}
              transition={{ duration: 0.2 }}
            >
              <header className="flex items-center gap-2 border-b border-border bg-muted px-3 py-2">
                <FriendAvatar friend={w.friend} size={24} />
                <span className="min-w-0 flex-1 truncate text-sm font-semibold" data-part="chat-name">
                  <bdi>{name}</bdi>
                </span>
                <button type="button" title="Minimize" aria-label="Minimize" className={headerButton} onClick={() => onMinimizeChat(w.friend.id)}>
                  <Minus className="h-4 w-4" aria-hidden="true" />
                </button>
                <button type="button" title="Close" aria-label="Close" className={headerButton} onClick={() => onCloseChat(w.friend.id)}>
                  <X className="h-4 w-4" aria-hidden="true" />
                </button>
              </header>
              <div
                className="min-h-0 flex-1 overflow-y-auto px-3 py-3"
                data-part="messages"
                ref={(el) => {
                  if (el) scrollers.current.set(w.id, el);
                  else scrollers.current.delete(w.id);
                }}
              >
                {w.messages.length === 0 ? (
                  <div className="flex h-full flex-col items-center justify-center text-center text-muted-foreground" data-part="chat-empty">
                    <MessageCircle className="mb-2 h-10 w-10 text-muted-foreground/60" aria-hidden="true" />
                    <p className="text-sm text-foreground">
                      Say hello to <bdi>{name}</bdi>!
                    </p>
                    <p className="mt-1 text-xs">Messages you send will appear here.</p>
                  </div>
                ) : (
                  <>
                    {first > 0 && (
                      <button
                        type="button"
                        data-part="show-earlier"
                        onClick={() => setDrawn((d) => ({ ...d, [w.id]: limit + CHAT_DRAWN_MESSAGES }))}
                        className="mx-auto mb-2 block rounded-full bg-muted px-3 py-1 text-xs text-muted-foreground hover:text-foreground"
                      >
                        Show earlier messages ({first.toLocaleString('en-US')} more)
                      </button>
                    )}
                    {w.messages.slice(first).map((m, i) => {
                      const k = first + i;
                      const avatar = !m.isOwn && startsRun(w.messages, k);
                      return (
                        <div key={m.id} data-testid="chat-message" data-own={m.isOwn ? 'true' : 'false'} className="vyr-chat-in mb-1">
                          <div className={joinClasses('flex items-end gap-2', m.isOwn ? 'justify-end' : 'justify-start')}>
                            {avatar && <FriendAvatar friend={w.friend} size={28} />}
                            <div
                              data-part="bubble"
                              // Someone else's text keeps its own direction and cannot reorder what stands around it.
                              dir="auto"
                              className={joinClasses(
                                'max-w-[70%] whitespace-pre-wrap break-words rounded-lg px-3 py-1.5 text-sm [overflow-wrap:anywhere]',
                                // The dark palette's primary and secondary are close: a gold edge marks the own side.
                                m.isOwn
                                  ? 'bg-primary text-primary-foreground ring-1 ring-[hsl(var(--vyr-gold)/0.45)]'
                                  : 'bg-secondary text-secondary-foreground',
                              )}
                            >
                              <LongText text={m.content} />
                            </div>
                            {m.isOwn && <span className="w-7 shrink-0" aria-hidden="true" />}
                          </div>
                          {showsTimeLine(w.messages, k) && (
                            <div
                              data-part="time-line"
                              className={joinClasses('mt-0.5 text-[10px] text-muted-foreground', m.isOwn ? 'mr-9 text-right' : avatar ? 'ml-9' : '')}
                            >
                              {clockTime(m.timestamp)}
                              {m.isOwn && m.readAt ? ' ✓ Read' : ''}
                            </div>
                          )}
                        </div>
                      );
                    })}
                  </>
                )}
              </div>
              {w.outOfDate && !waitingForConnection && (
                <div
                  role="alert"
                  data-part="chat-stale"
                  className="flex items-center gap-2 border-t border-border bg-red-500/10 px-3 py-1.5 text-xs text-red-300"
                >
                  <span className="flex-1">Could not load new messages; trying again.</span>
                  {onRetryLoad && (
                    <button type="button" onClick={onRetryLoad} className="rounded bg-red-500/20 px-2 py-0.5 font-medium text-red-200 hover:bg-red-500/30">
                      Try now
                    </button>
                  )}
                </div>
              )}
              {waitingForConnection && (
                <p role="status" data-part="chat-waiting" className="border-t border-border bg-amber-500/10 px-3 py-1.5 text-xs text-amber-200">
                  Waiting for the connection: new messages show when it is back.
                </p>
              )}
              {note && (
                <p role="alert" data-part="send-error" className="border-t border-border bg-red-500/10 px-3 py-1.5 text-xs text-red-300">
                  {note}
                </p>
              )}
              <div className="flex items-center gap-2 border-t border-border p-2">
                <input
                  type="text"
                  placeholder="Type a message..."
                  value={text}
                  aria-label="Message"
                  aria-invalid={note !== null}
                  onChange={(e) => {
                    const value = e.target.value;
                    setTyped((t) => ({ ...t, [w.id]: value }));
                    if (sendError[w.id]) setSendError((er) => ({ ...er, [w.id]: null }));
                  }}
                  onKeyDown={onKey(w)}
                  className="h-9 min-w-0 flex-1 rounded-md border border-border bg-muted px-3 text-sm text-foreground placeholder:text-muted-foreground focus:outline-none focus:ring-2 focus:ring-ring"
                />
                <button
                  type="button"
                  title="Send"
                  aria-label="Send"
                  disabled={sendableText(text) === null || busy}
                  onClick={() => void send(w)}
                  className="flex h-9 w-9 items-center justify-center rounded-md bg-primary text-primary-foreground disabled:opacity-40"
                >
                  <Send className="h-4 w-4" aria-hidden="true" />
                </button>
              </div>
            </motion.section>
          );
        })}
      </AnimatePresence>
    </div>
  );
}
