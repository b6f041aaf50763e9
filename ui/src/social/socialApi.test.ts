import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installMockShell, offWire, uninstallMockShell, type MockShell } from '../lib/bridge-mock';
import { friendsApi, messageApi } from './socialApi';

let shell: MockShell;
beforeEach(() => {
  shell = installMockShell();
  shell.handle('get_conversation', () => []);
});
afterEach(() => uninstallMockShell());

describe('the social wrappers send exactly the keys their commands decode', () => {
  const cases: Array<[string, () => Promise<unknown>, string, Record<string, unknown>]> = [
    ['getFriends', () => friendsApi.getFriends(), 'get_friends', {}],
    ['getFriendRequests', () => friendsApi.getFriendRequests(), 'get_friend_requests', {}],
    ['sendFriendRequest without a note', () => friendsApi.sendFriendRequest('bob'), 'send_friend_request', { request: { to_username: 'bob' } }],
    [
      'sendFriendRequest with a note',
      () => friendsApi.sendFriendRequest('bob#1234', 'hi'),
      'send_friend_request',
      { request: { to_username: 'bob#1234', message: 'hi' } },
    ],
    [
      'respondToFriendRequest',
      () => friendsApi.respondToFriendRequest('r-1', 'accept'),
      'respond_to_friend_request',
      { request: { request_id: 'r-1', action: 'accept' } },
    ],
    ['removeFriend', () => friendsApi.removeFriend('bob', 9), 'remove_friend', { username: 'bob', friendId: '9' }],
    ['blockUser', () => friendsApi.blockUser('bob', 9), 'block_user', { username: 'bob', userId: '9' }],
    ['updateUserStatus without a message', () => friendsApi.updateUserStatus('away'), 'update_user_status', { request: { status: 'away' } }],
    [
      'updateUserStatus with a message',
      () => friendsApi.updateUserStatus('dnd', 'busy'),
      'update_user_status',
      { request: { status: 'dnd', status_message: 'busy' } },
    ],
    ['getUserStatus', () => friendsApi.getUserStatus(), 'get_user_status', {}],
    ['broadcastLoginStatus', () => friendsApi.broadcastLoginStatus(), 'broadcast_login_status', {}],
    ['searchUsersForFriends', () => friendsApi.searchUsersForFriends('ann', 'bo'), 'search_users_for_friends', { username: 'ann', query: 'bo' }],
    ['connectToWebSocket', () => friendsApi.connectToWebSocket('ann'), 'connect_to_friend_websocket', { username: 'ann' }],
    [
      'messageApi.sendMessage defaults to text',
      () => messageApi.sendMessage(9, 'hello'),
      'send_message',
      { request: { recipient_id: 9, content: 'hello', message_type: 'text' } },
    ],
    ['messageApi.getMessages defaults', () => messageApi.getMessages(9), 'get_conversation', { friendId: 9, limit: 50, offset: 0 }],
    ['messageApi.getMessages paged', () => messageApi.getMessages(9, 20, 40), 'get_conversation', { friendId: 9, limit: 20, offset: 40 }],
    ['messageApi.markAsRead', () => messageApi.markAsRead('m-3'), 'mark_as_read', { messageId: 'm-3' }],
  ];
  it.each(cases)('%s', async (_name, call, cmd, args) => {
    await call().catch(() => undefined);
    const sent = shell.callsOf(cmd);
    expect(sent).toHaveLength(1);
    expect(sent[0].args).toEqual(args);
  });

  it('rejects with the command error text', async () => {
    shell.handle('get_friends', () => {
      throw 'Failed to get friends: 500 Internal Server Error';
    });
    await expect(friendsApi.getFriends()).rejects.toBe('Failed to get friends: 500 Internal Server Error');
  });
});

describe('ids of the social replies where they enter', () => {
  it('a request id is read as text; a request without one is still listed, without an id', async () => {
    shell.handle(
      'get_friend_requests',
      offWire(() => [{ id: 'r-1', from_username: 'bo' }, { id: 12, from_username: 'cy' }, { from_username: 'ghost' }, { id: { x: 1 }, from_username: 'odd' }]),
    );
    expect(await friendsApi.getFriendRequests()).toEqual([
      { id: 'r-1', from_username: 'bo' },
      { id: '12', from_username: 'cy' },
      { from_username: 'ghost' },
      { from_username: 'odd' },
    ]);
  });
});
