import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { ChatMessageView, ChatWindowView } from '../friends';
import { CHAT_DRAWN_MESSAGES, ChatTray, type ChatTrayProps } from './ChatTray';
import { SocialServicesProvider, type SocialServices } from '../SocialServices';
import { createNullServices } from '../../app/services';
import { createFriendsStore } from '../friendsStore';
import { READ_CLEAR_DELAY_MS } from './logic';

const win = (id: string, isMinimized: boolean, messages: ChatMessageView[] = [], name?: string): ChatWindowView => ({
  id: `chat-${id}`,
  friend: { id: Number(id), username: name ?? `user${id}`, isInGame: false },
  messages,
  isMinimized,
  isActive: !isMinimized,
});

// The tray as the frame hands it its services: these unread counts, call card and visibility.
function createChatTray(deps: {
  unread: StoreApi<{ unreadCounts: Record<string, number>; markAsRead(id: number): void }>;
  callCardShown?: SocialServices['callCardShown'];
  isVisible?: SocialServices['isChatVisible'];
}) {
  const base = createNullServices();
  const services: SocialServices = {
    ...base,
    // The tray reads only the counts and marks them read.
    unread: deps.unread as unknown as SocialServices['unread'],
    friends: createFriendsStore({ friendsApi: base.friendsApi, unread: base.unread, auth: base.auth, log: console }),
    callCardShown: deps.callCardShown,
    isChatVisible: deps.isVisible,
    log: console,
  };
  return function Tray(props: ChatTrayProps) {
    return (
      <SocialServicesProvider services={services}>
        <ChatTray {...props} />
      </SocialServicesProvider>
    );
  };
}

function setup(chatWindows: ChatWindowView[], counts: Record<string, number> = {}) {
  const unread = createStore<{ unreadCounts: Record<string, number>; markAsRead(id: number): void }>((set, get) => ({
    unreadCounts: counts,
    markAsRead: vi.fn((id: number) => set({ unreadCounts: { ...get().unreadCounts, [id]: 0 } })),
  }));
  const Tray = createChatTray({ unread });
  const props: ChatTrayProps = {
    chatWindows,
    onSendMessage: vi.fn(),
    onCloseChat: vi.fn(),
    onMinimizeChat: vi.fn(),
    onActivateChat: vi.fn(),
    onRetryLoad: vi.fn(),
  };
  const view = render(<Tray {...props} />);
  return { unread, props, rerender: (w: ChatWindowView[]) => view.rerender(<Tray {...props} chatWindows={w} />) };
}

const msg = (id: number, own: boolean, minute: number, extra: Partial<ChatMessageView> = {}): ChatMessageView => ({
  id: String(id),
  senderId: own ? 'current-user' : '7',
  content: `m${id}`,
  timestamp: new Date(2026, 0, 1, 9, minute),
  isOwn: own,
  ...extra,
});

describe('chat tray', () => {
  it('puts tabs every 60 px and panels from 16 px every 336 px', () => {
    setup([win('1', true), win('2', false), win('3', true), win('4', false), win('5', true)]);
    const rights = (testId: string) => screen.getAllByTestId(testId).map((el) => [el.dataset.chatId, el.style.right]);
    expect(rights('chat-tab')).toEqual([
      ['chat-1', '0px'],
      ['chat-3', '60px'],
      ['chat-5', '120px'],
    ]);
    expect(rights('chat-window')).toEqual([
      ['chat-2', '16px'],
      ['chat-4', '352px'],
    ]);
    // With tabs below them the panels stand above the tab row.
    expect(screen.getAllByTestId('chat-window').every((el) => el.style.bottom !== '0px')).toBe(true);
  });

  it('shows the unread badge on a tab, and a click restores the chat and clears the count', () => {
    const t = setup([win('1', true), win('2', true)], { 1: 150 });
    const [tab1, tab2] = screen.getAllByTestId('chat-tab');
    expect(tab1.querySelector('[data-part="tab-unread"]')!.textContent).toBe('99+');
    expect(tab2.querySelector('[data-part="tab-unread"]')).toBeNull();
    fireEvent.click(tab2);
    expect(t.props.onActivateChat).toHaveBeenCalledWith(2);
    expect(t.unread.getState().markAsRead).not.toHaveBeenCalled();
    fireEvent.click(tab1);
    expect(t.props.onActivateChat).toHaveBeenCalledWith(1);
    expect(t.unread.getState().markAsRead).toHaveBeenCalledWith(1);
  });

  it('clears the count of a window shown for 2 s; minimising it before keeps the count', () => {
    vi.useFakeTimers();
    try {
      const t = setup([win('1', false), win('2', false)], { 1: 3, 2: 4 });
      act(() => void vi.advanceTimersByTime(READ_CLEAR_DELAY_MS - 500));
      t.rerender([win('1', false), win('2', true)]);
      act(() => void vi.advanceTimersByTime(READ_CLEAR_DELAY_MS - 100));
      // The timer was set again by the change: not yet.
      expect(t.unread.getState().unreadCounts).toEqual({ 1: 3, 2: 4 });
      act(() => void vi.advanceTimersByTime(200));
      expect(t.unread.getState().unreadCounts).toEqual({ 1: 0, 2: 4 });
      act(() => void vi.advanceTimersByTime(10 * READ_CLEAR_DELAY_MS));
      expect(t.unread.getState().markAsRead).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it('a chat that could not be brought up to date says so, with a way to try now, until it is', () => {
    const t = setup([{ ...win('7', false, [msg(1, false, 0)]), outOfDate: true }, win('8', false)]);
    const [stale, fresh] = screen.getAllByTestId('chat-window');
    expect(stale.querySelector('[data-part="chat-stale"]')?.textContent).toBe('Could not load new messages; trying again.Try now');
    expect(fresh.querySelector('[data-part="chat-stale"]')).toBeNull();
    fireEvent.click(within(stale).getByText('Try now'));
    expect(t.props.onRetryLoad).toHaveBeenCalledTimes(1);
    t.rerender([win('7', false, [msg(1, false, 0), msg(2, false, 1)]), win('8', false)]);
    expect(document.querySelector('[data-part="chat-stale"]')).toBeNull();
  });

  it('greets an empty chat and draws bubbles with avatars, time lines and read marks', () => {
    setup([
      win('9', false, [], '<img src=x onerror=alert(1)>'),
      win('7', false, [msg(1, false, 0), msg(2, false, 4), msg(3, false, 11), msg(4, true, 12, { readAt: '2026-01-01T09:13:00Z' }), msg(5, true, 13)]),
    ]);
    const [empty, chat] = screen.getAllByTestId('chat-window');
    expect(within(empty).getByText((_, el) => el?.tagName === 'P' && el.textContent === 'Say hello to <img src=x onerror=alert(1)>!')).toBeTruthy();
    expect(within(empty).getByText('Messages you send will appear here.')).toBeTruthy();
    expect(document.querySelector('img[src="x"]')).toBeNull();

    const lines = within(chat)
      .getAllByTestId('chat-message')
      .map((m) => m.querySelector('[data-part="time-line"]')?.textContent ?? null);
    expect(lines).toEqual(['09:00', null, '09:11', '09:12 ✓ Read', null]);
    const avatars = within(chat)
      .getAllByTestId('chat-message')
      .map((m) => m.querySelectorAll('span.rounded-full').length);
    expect(avatars).toEqual([1, 0, 0, 0, 0]);
  });

  it('draws the newest messages of a long conversation, the rest behind "Show earlier messages"; runs and times count across the cut', () => {
    const many = Array.from({ length: CHAT_DRAWN_MESSAGES * 2 + 50 }, (_, i) => msg(i, i % 3 === 0, i));
    const t = setup([win('7', false, many)]);
    const drawnIds = () => screen.getAllByTestId('chat-message').map((m) => m.querySelector('[data-part="bubble"]')!.textContent);
    expect(drawnIds()).toEqual(many.slice(-CHAT_DRAWN_MESSAGES).map((m) => m.content));
    fireEvent.click(screen.getByText('Show earlier messages (150 more)'));
    expect(drawnIds()).toHaveLength(CHAT_DRAWN_MESSAGES * 2);
    // A new message keeps the window as long as it was drawn.
    t.rerender([win('7', false, [...many, msg(999, false, 300)])]);
    expect(drawnIds()).toHaveLength(CHAT_DRAWN_MESSAGES * 2);
    expect(drawnIds()[drawnIds().length - 1]).toBe('m999');
    fireEvent.click(screen.getByText('Show earlier messages (51 more)'));
    expect(drawnIds()).toHaveLength(many.length + 1);
    expect(screen.queryByText(/Show earlier messages/)).toBeNull();
    // The first drawn message after a cut is judged against the one before it, not as a first.
    t.rerender([win('8', false, [msg(1, false, 0), ...Array.from({ length: CHAT_DRAWN_MESSAGES }, (_, i) => msg(i + 2, false, 0))])]);
    const fresh = document.querySelector('[data-testid="chat-window"][data-chat-id="chat-8"]') as HTMLElement;
    const avatars = within(fresh)
      .getAllByTestId('chat-message')
      .map((m) => m.querySelectorAll('span.rounded-full').length);
    expect(avatars).toEqual(new Array(CHAT_DRAWN_MESSAGES).fill(0));
  });

  it('sends the trimmed text on Enter or the button, never blanks, and empties the field once sent', async () => {
    const t = setup([win('7', false)]);
    const input = screen.getByPlaceholderText('Type a message...') as HTMLInputElement;
    const send = screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement;
    fireEvent.change(input, { target: { value: '   ' } });
    expect(send.disabled).toBe(true);
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(t.props.onSendMessage).not.toHaveBeenCalled();

    fireEvent.change(input, { target: { value: '  gg wp  ' } });
    fireEvent.keyDown(input, { key: 'Enter', shiftKey: true });
    expect(t.props.onSendMessage).not.toHaveBeenCalled();
    await act(async () => fireEvent.keyDown(input, { key: 'Enter' }));
    expect(t.props.onSendMessage).toHaveBeenCalledWith(7, 'gg wp');
    expect(input.value).toBe('');

    fireEvent.change(input, { target: { value: 'again' } });
    await act(async () => fireEvent.click(send));
    expect(t.props.onSendMessage).toHaveBeenLastCalledWith(7, 'again');
  });

  it.each([
    ['an error with a message', new Error('You can only send messages to friends'), 'You can only send messages to friends. Your message was kept.'],
    ['a text', 'Network unreachable', 'Network unreachable. Your message was kept.'],
    ['nothing readable', { code: 1 }, 'Message not sent. Your message was kept.'],
  ])('a failed send with %s keeps the text and says why', async (_name, rejection, shown) => {
    const t = setup([win('7', false)]);
    let reject!: (e: unknown) => void;
    (t.props.onSendMessage as ReturnType<typeof vi.fn>).mockImplementation(() => new Promise((_, r) => (reject = r)));
    const input = screen.getByPlaceholderText('Type a message...') as HTMLInputElement;
    fireEvent.change(input, { target: { value: 'hello there' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    // While the backend answers the text stays and a second send is not started.
    expect(input.value).toBe('hello there');
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(t.props.onSendMessage).toHaveBeenCalledTimes(1);
    await act(async () => reject(rejection));
    expect(input.value).toBe('hello there');
    expect(screen.getByRole('alert').textContent).toBe(shown);
    // Typing again clears the note.
    fireEvent.change(input, { target: { value: 'hello there!' } });
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('keeps a message over 2,000 characters, says why, and sends nothing; 2,000 exactly is sent', async () => {
    const t = setup([win('7', false)]);
    const input = screen.getByPlaceholderText('Type a message...') as HTMLInputElement;
    const send = screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement;
    // Characters, not UTF-16 units: 2,000 emoji are 4,000 units and still allowed.
    const emoji = '😀'.repeat(2000);
    fireEvent.change(input, { target: { value: emoji + 'x' } });
    expect(screen.getByRole('alert').textContent).toBe('Too long to send: 2,001 of at most 2,000 characters. Shorten it and send again.');
    expect(send.disabled).toBe(false);
    await act(async () => fireEvent.keyDown(input, { key: 'Enter' }));
    expect(t.props.onSendMessage).not.toHaveBeenCalled();
    expect(input.value).toBe(emoji + 'x');
    fireEvent.change(input, { target: { value: emoji } });
    expect(screen.queryByRole('alert')).toBeNull();
    await act(async () => fireEvent.keyDown(input, { key: 'Enter' }));
    expect(t.props.onSendMessage).toHaveBeenCalledWith(7, emoji);
  });

  it("isolates the friend's name and each bubble against direction overrides", () => {
    const rlo = 'eve\u202Egnp.exe';
    setup([win('7', false, [msg(1, false, 0, { content: rlo })], rlo), win('8', true, [], rlo)]);
    const chat = screen.getByTestId('chat-window');
    expect(chat.querySelector('[data-part="chat-name"] bdi')?.textContent).toBe(rlo);
    expect(chat.querySelector('[data-part="bubble"]')?.getAttribute('dir')).toBe('auto');
    expect(chat.getAttribute('aria-label')).toBe(`Chat with \u2068${rlo}\u2069`);
    expect(screen.getByTestId('chat-tab').querySelector('bdi')?.textContent).toBe(rlo);
  });

  it('moves the windows and tabs left of the call card while a call shows it', () => {
    const shown = createStore<boolean>(() => false);
    const unread = createStore(() => ({ unreadCounts: {} as Record<string, number>, markAsRead: vi.fn() }));
    const Tray = createChatTray({ unread, callCardShown: shown });
    const props: ChatTrayProps = {
      chatWindows: [win('1', true), win('2', false)],
      onSendMessage: vi.fn(),
      onCloseChat: vi.fn(),
      onMinimizeChat: vi.fn(),
      onActivateChat: vi.fn(),
    };
    render(<Tray {...props} />);
    const rights = () => [screen.getByTestId('chat-tab').style.right, screen.getByTestId('chat-window').style.right];
    expect(rights()).toEqual(['0px', '16px']);
    act(() => shown.setState(true, true));
    // The card is 320 px wide at 16 px from the edge: the first panel starts past it.
    expect(rights()).toEqual(['336px', '352px']);
    act(() => shown.setState(false, true));
    expect(rights()).toEqual(['0px', '16px']);
  });

  it('minimises and closes through the header, and shows no button without an action', () => {
    const t = setup([win('7', false)]);
    const chat = screen.getByTestId('chat-window');
    expect(
      within(chat)
        .getAllByRole('button')
        .map((b) => b.getAttribute('aria-label')),
    ).toEqual(['Minimize', 'Close', 'Send']);
    fireEvent.click(within(chat).getByLabelText('Minimize'));
    fireEvent.click(within(chat).getByLabelText('Close'));
    expect(t.props.onMinimizeChat).toHaveBeenCalledWith(7);
    expect(t.props.onCloseChat).toHaveBeenCalledWith(7);
  });
});

describe('messages count as read only once their chat can be seen', () => {
  it('a window covered at first keeps its count and clears it once it is uncovered; the open friends panel moves the windows beside it', () => {
    vi.useFakeTimers();
    try {
      let covered = true;
      const unread = createStore<{ unreadCounts: Record<string, number>; markAsRead(id: number): void }>((set, get) => ({
        unreadCounts: { 1: 2 },
        markAsRead: vi.fn((id: number) => set({ unreadCounts: { ...get().unreadCounts, [id]: 0 } })),
      }));
      const seen: boolean[] = [];
      const Tray = createChatTray({
        unread,
        isVisible: (_el: HTMLElement, minimized: boolean) => {
          seen.push(minimized);
          return !minimized && !covered;
        },
      });
      const props: ChatTrayProps = {
        chatWindows: [win('1', true), win('2', false)],
        onSendMessage: vi.fn(),
        onCloseChat: vi.fn(),
        onMinimizeChat: vi.fn(),
        onActivateChat: vi.fn(),
      };
      const view = render(<Tray {...props} chatWindows={[win('1', false)]} socialPanelOpen />);
      // Beside the 320 px panel, not under it.
      expect(screen.getByTestId('chat-window').style.right).toBe('336px');
      act(() => void vi.advanceTimersByTime(3 * READ_CLEAR_DELAY_MS));
      expect(unread.getState().unreadCounts).toEqual({ 1: 2 });
      expect(seen.length).toBeGreaterThan(1);
      covered = false;
      act(() => void vi.advanceTimersByTime(READ_CLEAR_DELAY_MS));
      expect(unread.getState().unreadCounts).toEqual({ 1: 0 });
      view.rerender(<Tray {...props} chatWindows={[win('1', false)]} socialPanelOpen={false} />);
      expect(screen.getByTestId('chat-window').style.right).toBe('16px');
    } finally {
      vi.useRealTimers();
    }
  });
});
