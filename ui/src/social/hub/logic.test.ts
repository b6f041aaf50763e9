import type { ChatMessageView, FriendView } from '../friends';
import {
  chatVisibleToPlayer,
  trayShift,
  type ChatVisibility,
  callBarLead,
  callButtonState,
  callDuration,
  clockTime,
  countBadge,
  filterFriends,
  friendRequestArgs,
  panelRight,
  rejectionText,
  sendableText,
  shouldBroadcastLogin,
  showsTimeLine,
  startsRun,
  statusDotClass,
  statusFromBackend,
  tabRight,
} from './logic';
import { itInTimeZones } from '../../test/timeZones';

const friend = (id: string, status?: string): FriendView => ({ id: Number(id), username: `u${id}`, status, isInGame: false });

describe('friends filter', () => {
  const list = [
    friend('1', 'online'),
    friend('2', 'away'),
    friend('3', 'in-game'),
    friend('4', 'offline'),
    friend('5', 'dnd'),
    friend('6', 'invisible'),
    friend('7', 'lunch'),
  ];
  it.each([
    ['all', [1, 2, 3, 4, 5, 6, 7]],
    ['online', [1, 3]],
    ['offline', [4]],
  ] as const)('%s keeps the list order', (filter, ids) => {
    expect(filterFriends(list, filter).map((f) => f.id)).toEqual(ids);
  });
});

describe('badges, dots and call buttons', () => {
  it.each([
    [0, null],
    [-3, null],
    [undefined, null],
    [1, '1'],
    [99, '99'],
    [100, '99+'],
    [150, '99+'],
  ])('count %s shows %s', (n, text) => expect(countBadge(n)).toBe(text));

  it.each([
    ['online', 'bg-green-500'],
    ['in-game', 'bg-blue-500'],
    ['away', 'bg-yellow-500'],
    ['dnd', 'bg-red-500'],
    ['offline', 'bg-gray-500'],
    ['constructor', 'bg-gray-500'],
    [undefined, 'bg-gray-500'],
  ])('status %s has the dot %s', (s, cls) => expect(statusDotClass(s)).toBe(cls));

  it.each([
    [false, 'online', true, 'Call'],
    [false, 'away', true, 'Call'],
    [false, 'offline', false, 'Friend offline'],
    [true, 'online', false, 'Already in call'],
    [true, 'offline', false, 'Already in call'],
  ] as const)('busy %s, friend %s: enabled %s, "%s"', (busy, status, enabled, title) => {
    expect(callButtonState(busy, status)).toEqual({ enabled, title });
  });

  it('reads the call bar lead and the call time', () => {
    expect(['connected', 'outgoing', 'incoming', 'ended'].map(callBarLead)).toEqual(['In call with', 'Calling', 'Incoming call from', 'Incoming call from']);
    expect(callDuration(59_700)).toBe('0:59');
    expect(callDuration(187_000)).toBe('3:07');
    expect(callDuration(-5)).toBe('0:00');
  });
});

describe('status mapping', () => {
  it.each([
    ['online', 'online', true],
    ['Away', 'away', true],
    ['dnd', 'dnd', true],
    ['busy', 'dnd', true],
    ['invisible', 'invisible', false],
    ['offline', 'online', false],
    ['ingame', 'online', true],
    [undefined, 'online', true],
    [42, 'online', true],
  ])('%s is shown as %s, broadcast %s', (raw, shown, broadcast) => {
    expect(statusFromBackend(raw)).toBe(shown);
    expect(shouldBroadcastLogin(raw)).toBe(broadcast);
  });

  it('broadcasts unless the word is exactly offline or invisible', () => {
    // Only the exact words hide the sign-in; the shown status is read case-blind.
    expect(shouldBroadcastLogin('Offline')).toBe(true);
    expect(statusFromBackend('Offline')).toBe('online');
  });
});

describe('texts that are sent', () => {
  it.each([
    ['  Bo#1234  ', '  hi  ', { target: 'Bo#1234', message: 'hi' }],
    ['bo', '   ', { target: 'bo' }],
    ['bo', '', { target: 'bo' }],
    ['   ', 'hello', null],
    ['', '', null],
  ])('target %j and message %j', (t, m, out) => expect(friendRequestArgs(t, m)).toEqual(out));

  it('trims chat text and refuses blanks', () => {
    expect(sendableText('  gg  ')).toBe('gg');
    expect(sendableText(' \n\t ')).toBeNull();
    expect(sendableText(undefined)).toBeNull();
  });

  it('shows a rejection as its text, an error message, else the fallback', () => {
    expect(rejectionText('Username too long (max 50 characters)', 'F')).toBe('Username too long (max 50 characters)');
    expect(rejectionText(new Error('User not found'), 'F')).toBe('User not found');
    expect(rejectionText({ message: 'boom' }, 'F')).toBe('boom');
    expect(rejectionText(undefined, 'F')).toBe('F');
    expect(rejectionText('', 'F')).toBe('F');
  });
});

describe('tray layout', () => {
  it('places tabs every 60 px and panels from 16 px every 336 px', () => {
    expect([0, 1, 2].map(tabRight)).toEqual([0, 60, 120]);
    expect([0, 1].map(panelRight)).toEqual([16, 352]);
  });

  const at = (id: number, sender: string, minutes: number): ChatMessageView => ({
    id: String(id),
    senderId: sender,
    content: `m${id}`,
    timestamp: new Date(Date.UTC(2026, 0, 1, 12, minutes)),
    isOwn: sender === 'current-user',
  });

  it.each([
    ['4 minutes apart', [at(1, '7', 0), at(2, '7', 4)], [true, false]],
    ['6 minutes apart', [at(1, '7', 0), at(2, '7', 6)], [true, true]],
    ['exactly 5 minutes', [at(1, '7', 0), at(2, '7', 5)], [true, false]],
    ['sender changes', [at(1, '7', 0), at(2, 'current-user', 1), at(3, '7', 2)], [true, true, true]],
  ])('time lines: %s', (_, list, lines) => {
    expect(list.map((_m, i) => showsTimeLine(list, i))).toEqual(lines);
  });

  // 21:05 UTC on 31 December is 13:05 the same day in Los Angeles and 10:05
  // the next morning in Auckland (winter time in one, summer time in the other).
  itInTimeZones('writes the local hour and minute under a message', (zone) => {
    const local = { 'America/Los_Angeles': '13:05', 'Pacific/Auckland': '10:05' }[zone];
    expect(clockTime(new Date(Date.UTC(2026, 11, 31, 21, 5)))).toBe(local);
    expect(clockTime(new Date('not a date'))).toBe('');
  });

  it('gives the avatar to the first message of a run only', () => {
    const list = [at(1, '7', 0), at(2, '7', 1), at(3, 'current-user', 2), at(4, '7', 3)];
    expect(list.map((_m, i) => startsRun(list, i))).toEqual([true, false, true, true]);
  });
});

describe('a chat window counts as seen', () => {
  const element = document.createElement('section');
  const inner = document.createElement('p');
  element.appendChild(inner);
  const other = document.createElement('aside');
  const rect = { left: 900, top: 300, width: 320, height: 500 };
  const viewport = { width: 1280, height: 800 };
  const base: ChatVisibility = { minimized: false, pageVisible: true, element, rect, viewport, topmostAt: () => inner };
  it.each([
    ['open, shown, topmost at its centre', {}, true],
    ['its own element topmost', { topmostAt: (): Element => element }, true],
    ['minimised', { minimized: true }, false],
    ['on a hidden page', { pageVisible: false }, false],
    ['under the friends panel or a dialog', { topmostAt: (): Element => other }, false],
    ['nothing at its centre', { topmostAt: (): Element | null => null }, false],
    ['not laid out', { rect: { left: 0, top: 0, width: 0, height: 0 } }, false],
    ['its centre off the window', { rect: { ...rect, left: 1200 } }, false],
    ['where the platform cannot tell what is on top', { topmostAt: undefined }, true],
    ['minimised where the platform cannot tell', { topmostAt: undefined, minimized: true }, false],
  ] as const)('%s: %s', (_what, over, want) => {
    expect(chatVisibleToPlayer({ ...base, ...over })).toBe(want);
  });

  it('the tray stands clear of the open panel and of the call card beside it', () => {
    expect([trayShift(0, false), trayShift(0, true), trayShift(336, false), trayShift(336, true)]).toEqual([0, 320, 336, 656]);
  });
});
