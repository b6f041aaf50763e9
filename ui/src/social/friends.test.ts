import type { ChatMessage, ChatWindowRecord } from './types';
import { buildChatWindows, chatIdFor, conversationKey, toFriendView, updateFriendStatus } from './friends';

const friend = (id: number, extra = {}) => ({ ...toFriendView({ id, username: `user${id}` }), ...extra });

describe('friend view', () => {
  it('maps a record and flags in-game only when online', () => {
    expect(
      toFriendView({
        id: 7,
        username: 'Ana',
        battle_tag: 'Ana#1',
        status: 'in-game',
        status_message: 'hi',
        avatar: 'a.png',
        last_seen: 't',
        is_online: true,
        current_zone: 'Vale',
      }),
    ).toEqual({
      id: 7,
      username: 'Ana',
      battletag: 'Ana#1',
      status: 'in-game',
      statusMessage: 'hi',
      avatar: 'a.png',
      lastSeen: 't',
      isInGame: true,
      currentZone: 'Vale',
    });
    expect(toFriendView({ id: 7, status: 'in-game', is_online: false }).isInGame).toBe(false);
    expect(toFriendView({ id: 7, status: 'online', is_online: true }).isInGame).toBe(false);
  });

  it('changes only the listed friend, in a new list', () => {
    const list = [friend(1, { status: 'online' }), friend(2, { status: 'away' })];
    const next = updateFriendStatus(list, 2, 'dnd');
    expect(next).not.toBe(list);
    expect(next.map((f) => f.status)).toEqual(['online', 'dnd']);
    expect(next[0]).toBe(list[0]);
    expect(updateFriendStatus(list, 9, 'dnd')).toEqual(list);
  });
});

describe('chat windows', () => {
  it.each([
    [5, 9, '5-9'],
    [9, 5, '5-9'],
    [5, undefined, '0-5'],
    [12, 3, '3-12'],
  ])('conversation key of %s and %s is %s', (f, u, key) => {
    expect(conversationKey(f, u)).toBe(key);
  });

  it('a window is shown under the key "chat-<friend id>"', () => {
    expect(chatIdFor(42)).toBe('chat-42');
  });

  it('shows open windows of listed friends in store order, with their messages', () => {
    const windows = new Map<number, ChatWindowRecord>([
      [2, { friendId: 2, isOpen: true, isMinimized: true }],
      [1, { friendId: 1, isOpen: true, isMinimized: false }],
      [3, { friendId: 3, isOpen: false, isMinimized: false }],
      [4, { friendId: 4, isOpen: true, isMinimized: false }], // not a listed friend
    ]);
    const msg = (id: number, senderId: number, recipientId: number, sentAt: string): ChatMessage => ({
      id: String(id),
      senderId,
      recipientId,
      content: `<b>m${id}</b>`,
      sentAt,
    });
    const messages = new Map([['1-10', [msg(1, 10, 1, '2026-01-01T00:00:00Z'), msg(2, 1, 10, '2026-01-01T00:01:00Z')]]]);
    const views = buildChatWindows(windows, messages, [friend(1), friend(2), friend(3)], 10);
    expect(views.map((v) => [v.id, v.isMinimized, v.isActive])).toEqual([
      ['chat-2', true, false],
      ['chat-1', false, true],
    ]);
    expect(views[0].messages).toEqual([]);
    expect(views[1].messages).toEqual([
      { id: '1', senderId: 'current-user', content: '<b>m1</b>', timestamp: new Date('2026-01-01T00:00:00Z'), isOwn: true, readAt: null },
      { id: '2', senderId: '1', content: '<b>m2</b>', timestamp: new Date('2026-01-01T00:01:00Z'), isOwn: false, readAt: null },
    ]);
  });
});
