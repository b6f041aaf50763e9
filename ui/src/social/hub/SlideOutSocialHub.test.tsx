import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { createStore } from 'zustand/vanilla';
import type { FriendView } from '../friends';
import { FORM_CLOSE_DELAY_MS, SlideOutSocialHub, type HubVoiceState, type PendingRequest, type SlideOutSocialHubProps } from './SlideOutSocialHub';
import { SocialHubServicesProvider, type SocialHubServices } from './hubServices';

// The panel as the frame hands it its services.
function createSlideOutSocialHub(services: SocialHubServices) {
  return function Hub(props: SlideOutSocialHubProps) {
    return (
      <SocialHubServicesProvider services={services}>
        <SlideOutSocialHub {...props} />
      </SocialHubServicesProvider>
    );
  };
}

const friend = (id: string, status: string, extra: Partial<FriendView> = {}): FriendView => ({
  id: Number(id),
  username: `user${id}`,
  status,
  isInGame: false,
  ...extra,
});

function setup(opts: { requests?: PendingRequest[]; props?: Partial<SlideOutSocialHubProps> } = {}) {
  const auth = createStore(() => ({ user: { id: 41, username: 'ana' } as { id: number; username: string } | null, token: 'tok' as string | null }));
  const webSocket = createStore(() => ({ isAuthenticated: true }));
  const unread = createStore(() => ({ unreadCounts: {} as Record<string, number> }));
  const pushed = createStore(() => ({ requests: [] as unknown[] }));
  const voice = createStore<HubVoiceState>(() => ({
    isCallActive: false,
    isSessionActive: false,
    currentCall: null,
    isMuted: false,
    isDeafened: false,
    endCall: vi.fn(),
    leaveSession: vi.fn(),
    toggleMute: vi.fn(),
    toggleDeafen: vi.fn(),
  }));
  const api = {
    getFriendRequests: vi.fn(async () => opts.requests ?? []),
    respondToFriendRequest: vi.fn(async () => 'ok'),
    sendFriendRequest: vi.fn(async (_t: string, _m?: string) => 'Friend request sent'),
    blockUser: vi.fn(async () => 'User blocked successfully'),
  };
  const log = { log: vi.fn(), error: vi.fn() };
  const Hub = createSlideOutSocialHub({ api, auth, webSocket, unread, voice, pushedRequests: pushed, log, now: () => 1_000_000 });
  const props: SlideOutSocialHubProps = {
    friends: [],
    user: { id: 41, username: 'ana' },
    isOpen: true,
    onToggle: vi.fn(),
    onFriendClick: vi.fn(),
    onStartChat: vi.fn(),
    onVoiceChat: vi.fn(),
    onRefreshFriends: vi.fn(),
    ...opts.props,
  };
  const view = render(<Hub {...props} />);
  return {
    api,
    auth,
    webSocket,
    unread,
    voice,
    pushed,
    log,
    props,
    view,
    rerender: (p: Partial<SlideOutSocialHubProps>) => view.rerender(<Hub {...props} {...p} />),
  };
}

const rows = () => screen.queryAllByTestId('friend-row');
const rowOf = (id: string) => rows().find((r) => r.dataset.friendId === id)!;

describe('friends panel', () => {
  it('filters the list and shows the empty texts', async () => {
    const friends = [friend('1', 'online'), friend('2', 'away'), friend('3', 'in-game'), friend('4', 'offline')];
    const t = setup({ props: { friends } });
    expect(rows().map((r) => r.dataset.friendId)).toEqual(['1', '2', '3', '4']);
    fireEvent.click(screen.getByRole('button', { name: 'Online' }));
    expect(rows().map((r) => r.dataset.friendId)).toEqual(['1', '3']);
    fireEvent.click(screen.getByRole('button', { name: 'Offline' }));
    expect(rows().map((r) => r.dataset.friendId)).toEqual(['4']);
    t.rerender({ friends: [friend('2', 'away')] });
    expect(screen.getByText('No friends found')).toBeTruthy();
    expect(screen.getByText('Try changing your filter')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'All' }));
    t.rerender({ friends: [] });
    expect(screen.getByText('Add some friends to get started')).toBeTruthy();
    await waitFor(() => expect(t.api.getFriendRequests).toHaveBeenCalled());
  });

  it('a failed read of the friends list is shown over the last list, with a way to try now', () => {
    const t = setup({ props: { friends: [friend('1', 'online')], friendsError: 'API returned status: 500 Internal Server Error' } });
    const note = screen.getByRole('alert');
    expect(note.textContent).toContain('Could not load the friends list; trying again.');
    expect(note.textContent).toContain('API returned status: 500 Internal Server Error');
    expect(rows()).toHaveLength(1);
    fireEvent.click(within(note).getByText('Try now'));
    expect(t.props.onRefreshFriends).toHaveBeenCalledTimes(1);
    t.rerender({ friendsError: 'API returned status: 500 Internal Server Error', friendsLoading: true });
    expect((within(screen.getByRole('alert')).getByText('Try now') as HTMLButtonElement).disabled).toBe(true);
    t.rerender({ friendsError: null, friends: [friend('1', 'online'), friend('2', 'online')] });
    expect(screen.queryByRole('alert')).toBeNull();
    expect(rows()).toHaveLength(2);
  });

  it('shows unread badges, and the call buttons say why they are off', () => {
    const t = setup({ props: { friends: [friend('1', 'online'), friend('2', 'offline'), friend('3', 'away')] } });
    act(() => t.unread.setState({ unreadCounts: { 1: 150, 2: 0, 3: 7 } }));
    const badge = (id: string) => rowOf(id).querySelector('[data-part="unread"]')?.textContent ?? null;
    expect([badge('1'), badge('2'), badge('3')]).toEqual(['99+', null, '7']);

    const callButton = (id: string) => within(rowOf(id)).getAllByRole('button')[1] as HTMLButtonElement;
    expect([callButton('1').title, callButton('1').disabled]).toEqual(['Call', false]);
    expect([callButton('2').title, callButton('2').disabled]).toEqual(['Friend offline', true]);
    fireEvent.click(callButton('1'));
    expect(t.props.onVoiceChat).toHaveBeenCalledWith(expect.objectContaining({ id: 1 }));
    // The buttons do not count as a click on the row.
    expect(t.props.onFriendClick).not.toHaveBeenCalled();

    act(() => t.voice.setState({ isSessionActive: true }));
    expect(['1', '2', '3'].map((id) => [callButton(id).title, callButton(id).disabled])).toEqual([
      ['Already in call', true],
      ['Already in call', true],
      ['Already in call', true],
    ]);
  });

  it('chats from the button and from the row, and marks the friend in the call', () => {
    const t = setup({ props: { friends: [friend('1', 'online'), friend('2', 'online')] } });
    fireEvent.click(within(rowOf('1')).getByTitle('Chat'));
    expect(t.props.onStartChat).toHaveBeenCalledWith(expect.objectContaining({ id: 1 }));
    fireEvent.click(rowOf('2'));
    expect(t.props.onFriendClick).toHaveBeenCalledWith(expect.objectContaining({ id: 2 }));
    act(() =>
      t.voice.setState({
        isCallActive: true,
        currentCall: {
          friendId: '2',
          friendName: 'user2',
          status: 'connected',
          startTime: new Date(1_000_000 - 190_000),
          linkedAt: new Date(1_000_000 - 187_000),
        },
      }),
    );
    expect(rowOf('1').querySelector('[data-part="in-call"]')).toBeNull();
    expect(rowOf('2').querySelector('[data-part="in-call"]')).not.toBeNull();
    const bar = screen.getByTestId('call-bar');
    expect(bar.querySelector('[data-part="call-text"]')!.textContent).toBe('In call with user2');
    expect(bar.querySelector('[data-part="call-time"]')!.textContent).toBe('3:07');
    // No button without an action.
    expect(within(bar).queryByText('Invite Member')).toBeNull();
    fireEvent.click(within(bar).getByText('Hang Up'));
    expect(t.voice.getState().endCall).toHaveBeenCalled();
    fireEvent.click(within(bar).getByText('Mute'));
    expect(t.voice.getState().toggleMute).toHaveBeenCalled();
    act(() => t.voice.setState({ isMuted: true, isDeafened: true }));
    expect(within(bar).getByText('Unmute')).toBeTruthy();
    expect(within(bar).getByText('Undeafen')).toBeTruthy();
    // Without a microphone there is nothing to mute: the bar shows it off.
    act(() => t.voice.setState({ isMuted: false, currentCall: { ...t.voice.getState().currentCall!, hasMicrophone: false } }));
    const off = within(bar).getByText('No microphone').closest('button')!;
    expect(off.disabled).toBe(true);
    expect(within(bar).queryByText('Mute')).toBeNull();
  });

  it('hangs up a voice session by leaving it', () => {
    const t = setup();
    act(() => t.voice.setState({ isSessionActive: true }));
    fireEvent.click(within(screen.getByTestId('call-bar')).getByText('Hang Up'));
    expect(t.voice.getState().leaveSession).toHaveBeenCalled();
    expect(t.voice.getState().endCall).not.toHaveBeenCalled();
  });

  it('draws nothing while closed, and the backdrop and Close toggle it', () => {
    const t = setup();
    fireEvent.click(screen.getByTestId('hub-backdrop'));
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(t.props.onToggle).toHaveBeenCalledTimes(2);
    t.rerender({ isOpen: false });
    return waitFor(() => expect(screen.queryByTestId('social-hub')).toBeNull());
  });

  it('shows untrusted names and notes as text', async () => {
    const evil = '<img src=x onerror=alert(1)>';
    setup({ requests: [{ id: 'r1', from_username: evil, message: '<b>hi</b>' }], props: { friends: [friend('9', 'online', { username: evil })] } });
    await screen.findByTestId('pending-requests');
    expect(screen.getAllByText(evil)).toHaveLength(2);
    expect(document.querySelector('[data-part="request-message"]')!.textContent).toBe('“<b>hi</b>”');
    expect(document.querySelector('img[src="x"]')).toBeNull();
    expect(document.querySelector('b')).toBeNull();
  });

  it("isolates other people's names and notes against direction overrides", async () => {
    const rlo = 'eve\u202Egnp.exe';
    setup({ requests: [{ id: 'r1', from_username: rlo, message: rlo }], props: { friends: [friend('9', 'online', { username: rlo })] } });
    await screen.findByTestId('pending-requests');
    for (const part of ['friend-name', 'request-from', 'request-message']) {
      const bdi = document.querySelector(`[data-part="${part}"] bdi`);
      expect(bdi?.textContent, part).toBe(rlo);
    }
  });
});

describe('pending requests', () => {
  const requests: PendingRequest[] = [
    { id: 'r1', from_username: 'bo', message: 'play?' },
    { id: '', from_username: 'ghost' },
  ];

  it('lists them with the count and the note in quotes', async () => {
    setup({ requests });
    const section = await screen.findByTestId('pending-requests');
    expect(within(section).getByText('PENDING REQUESTS (2)')).toBeTruthy();
    expect(section.querySelector('[data-part="request-message"]')!.textContent).toBe('“play?”');
  });

  it.each([
    ['Accept', 'accept', 1],
    ['Decline', 'decline', 0],
    ['Block', 'block', 0],
  ] as const)('%s answers and reloads the requests; the friends list only after accept', async (label, action, friendReloads) => {
    const t = setup({ requests });
    const row = (await screen.findAllByTestId('request-row'))[0];
    expect(t.api.getFriendRequests).toHaveBeenCalledTimes(1);
    fireEvent.click(within(row).getByText(label));
    await waitFor(() => expect(t.api.getFriendRequests).toHaveBeenCalledTimes(2));
    expect(t.api.respondToFriendRequest).toHaveBeenCalledWith('r1', action);
    expect(t.props.onRefreshFriends).toHaveBeenCalledTimes(friendReloads);
  });

  it('sends nothing for a request without an id, and keeps the lists when an answer fails', async () => {
    const t = setup({ requests });
    const rowsNow = await screen.findAllByTestId('request-row');
    fireEvent.click(within(rowsNow[1]).getByText('Accept'));
    expect(t.api.respondToFriendRequest).not.toHaveBeenCalled();
    expect(t.log.error).toHaveBeenCalledWith('[SlideOutSocialHub] Invalid request ID:', '');

    t.api.respondToFriendRequest.mockRejectedValueOnce('Failed to respond to friend request: 409 Conflict');
    fireEvent.click(within(rowsNow[0]).getByText('Accept'));
    await waitFor(() =>
      expect(t.log.error).toHaveBeenCalledWith('[SlideOutSocialHub] Failed to respond to friend request:', 'Failed to respond to friend request: 409 Conflict'),
    );
    expect(t.api.getFriendRequests).toHaveBeenCalledTimes(1);
    expect(t.props.onRefreshFriends).not.toHaveBeenCalled();
  });

  it('loads again on the socket event and on a pushed request, not when signed out', async () => {
    const t = setup();
    await waitFor(() => expect(t.api.getFriendRequests).toHaveBeenCalledTimes(1));
    act(() => void window.dispatchEvent(new CustomEvent('webSocketAuthenticated', { detail: { authenticated: true } })));
    await waitFor(() => expect(t.api.getFriendRequests).toHaveBeenCalledTimes(2));
    act(() => t.pushed.setState({ requests: [{ id: 'r9' }] }));
    await waitFor(() => expect(t.api.getFriendRequests).toHaveBeenCalledTimes(3));
    act(() => t.auth.setState({ token: null }));
    act(() => void window.dispatchEvent(new CustomEvent('webSocketAuthenticated', { detail: { authenticated: true } })));
    act(() => t.pushed.setState({ requests: [{ id: 'r10' }] }));
    await new Promise((r) => setTimeout(r, 10));
    expect(t.api.getFriendRequests).toHaveBeenCalledTimes(3);
  });

  it('keeps the list when a load fails', async () => {
    const t = setup({ requests });
    await screen.findByTestId('pending-requests');
    t.api.getFriendRequests.mockRejectedValueOnce(new Error('down'));
    act(() => void window.dispatchEvent(new CustomEvent('webSocketAuthenticated', { detail: { authenticated: true } })));
    await waitFor(() => expect(t.log.error).toHaveBeenCalledWith('[SlideOutSocialHub] Failed to fetch friend requests:', expect.any(Error)));
    expect(screen.getAllByTestId('request-row')).toHaveLength(2);
  });
});

describe('add-friend form', () => {
  const open = () => {
    fireEvent.click(screen.getByRole('button', { name: 'Add Friend' }));
    return {
      target: screen.getByPlaceholderText('Username or BattleTag') as HTMLInputElement,
      message: screen.getByPlaceholderText('Optional message') as HTMLInputElement,
      send: screen.getByRole('button', { name: 'Send Request' }) as HTMLButtonElement,
    };
  };

  it('sends nothing for a blank target', () => {
    const t = setup();
    const f = open();
    expect(document.activeElement).toBe(f.target);
    fireEvent.change(f.target, { target: { value: '    ' } });
    expect(f.send.disabled).toBe(true);
    fireEvent.submit(screen.getByTestId('add-friend-form'));
    expect(t.api.sendFriendRequest).not.toHaveBeenCalled();
  });

  it('sends the trimmed target and note, leaves an empty note out, and closes after the success text', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const t = setup();
      let f = open();
      fireEvent.change(f.target, { target: { value: '  Bo#1234  ' } });
      fireEvent.change(f.message, { target: { value: '  gg  ' } });
      fireEvent.click(f.send);
      await screen.findByText('Friend request sent!');
      expect(t.api.sendFriendRequest).toHaveBeenLastCalledWith('Bo#1234', 'gg');
      act(() => void vi.advanceTimersByTime(FORM_CLOSE_DELAY_MS - 100));
      expect(screen.queryByTestId('add-friend-form')).not.toBeNull();
      act(() => void vi.advanceTimersByTime(200));
      await waitFor(() => expect(screen.queryByTestId('add-friend-form')).toBeNull());

      f = open();
      expect(f.target.value).toBe('');
      fireEvent.change(f.target, { target: { value: 'cy' } });
      fireEvent.change(f.message, { target: { value: '   ' } });
      fireEvent.click(f.send);
      await screen.findByText('Friend request sent!');
      expect(t.api.sendFriendRequest.mock.calls[1]).toEqual(['cy', undefined]);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ['a text rejection', 'Username too long (max 50 characters)', 'Username too long (max 50 characters)'],
    ['an error object', new Error('User not found'), 'User not found'],
    ['anything else', null, 'Failed to send friend request.'],
  ])('shows %s and stays open', async (_, rejection, text) => {
    const t = setup();
    t.api.sendFriendRequest.mockRejectedValueOnce(rejection);
    const f = open();
    fireEvent.change(f.target, { target: { value: 'someone' } });
    fireEvent.click(f.send);
    expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.getByTestId('add-friend-form')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Send Request' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('reads "Sending..." and locks the inputs while it sends', async () => {
    const t = setup();
    let finish!: () => void;
    t.api.sendFriendRequest.mockImplementationOnce(() => new Promise((r) => (finish = () => r('ok'))));
    const f = open();
    fireEvent.change(f.target, { target: { value: 'bo' } });
    fireEvent.click(f.send);
    const sending = (await screen.findByText('Sending...')).closest('button') as HTMLButtonElement;
    expect([sending.disabled, f.target.disabled, f.message.disabled, (screen.getByRole('button', { name: 'Cancel' }) as HTMLButtonElement).disabled]).toEqual([
      true,
      true,
      true,
      true,
    ]);
    await act(async () => finish());
    expect(await screen.findByText('Friend request sent!')).toBeTruthy();
  });
});

describe('blocking a friend', () => {
  it('asks first, then blocks by user name and reloads both lists', async () => {
    const t = setup({ props: { friends: [friend('7', 'online', { username: 'bo', battletag: 'Bo#7' })] } });
    await waitFor(() => expect(t.api.getFriendRequests).toHaveBeenCalledTimes(1));
    fireEvent.click(within(rowOf('7')).getByTitle('Block'));
    const dialog = screen.getByTestId('block-confirm');
    fireEvent.click(within(dialog).getByText('Cancel'));
    expect(t.api.blockUser).not.toHaveBeenCalled();

    fireEvent.click(within(rowOf('7')).getByTitle('Block'));
    fireEvent.click(within(screen.getByTestId('block-confirm')).getByRole('button', { name: 'Block' }));
    await waitFor(() => expect(t.props.onRefreshFriends).toHaveBeenCalledTimes(1));
    expect(t.api.blockUser).toHaveBeenCalledWith('bo', 7);
    expect(t.api.getFriendRequests).toHaveBeenCalledTimes(2);
    expect(t.props.onFriendClick).not.toHaveBeenCalled();
  });

  it('shows the failure and reloads nothing', async () => {
    const t = setup({ props: { friends: [friend('7', 'online', { username: 'bo' })] } });
    t.api.blockUser.mockRejectedValueOnce('Failed to block user: 404 Not Found');
    fireEvent.click(within(rowOf('7')).getByTitle('Block'));
    fireEvent.click(within(screen.getByTestId('block-confirm')).getByRole('button', { name: 'Block' }));
    expect(await screen.findByText('Failed to block user: 404 Not Found')).toBeTruthy();
    expect(t.props.onRefreshFriends).not.toHaveBeenCalled();
  });
});
