import { describe, expect, it } from 'vitest';
import { notificationContentEnhancer as enhancer } from './contentEnhancer';
import type { NotificationItem } from './types';

const n = (fields: Partial<NotificationItem>): NotificationItem => ({ id: 'n1', type: 'toast', title: 'T', message: 'M', timestamp: 0, ...fields });

describe('enhanceContent', () => {
  it.each<[string, Partial<NotificationItem>, { title: string; message: string; actionLabels: object }]>([
    ['a short toast says OK', { title: 'Saved', message: 'Done' }, { title: 'Saved', message: 'Done', actionLabels: { dismiss: 'OK' } }],
    [
      'a toast with a 25-character message says Dismiss',
      { title: 'Saved', message: 'x'.repeat(25) },
      { title: 'Saved', message: 'x'.repeat(25), actionLabels: { dismiss: 'Dismiss' } },
    ],
    [
      'a toast title of 15 characters is not short',
      { title: 'y'.repeat(15), message: 'm' },
      { title: 'y'.repeat(15), message: 'm', actionLabels: { dismiss: 'Dismiss' } },
    ],
    [
      'a toast message of 19 characters is short',
      { title: 'a', message: 'z'.repeat(19) },
      { title: 'a', message: 'z'.repeat(19), actionLabels: { dismiss: 'OK' } },
    ],
    [
      'three unread messages count in the title',
      { type: 'message', friendName: 'Ann', unreadCount: 3 },
      { title: 'Ann (3)', message: 'New messages', actionLabels: { primary: 'Reply', secondary: 'View', dismiss: 'Later' } },
    ],
    [
      'one unread message (or none said) is singular',
      { type: 'message', friendName: 'Ann' },
      { title: 'Ann', message: 'New message', actionLabels: { primary: 'Reply', secondary: 'View', dismiss: 'Later' } },
    ],
    [
      'a video call',
      { type: 'call', friendName: 'Bo', callType: 'video' },
      { title: 'Bo', message: 'Video call', actionLabels: { primary: 'Answer', secondary: 'Decline', dismiss: 'Ignore' } },
    ],
    [
      'a voice call',
      { type: 'call', friendName: 'Bo', callType: 'voice' },
      { title: 'Bo', message: 'Voice call', actionLabels: { primary: 'Answer', secondary: 'Decline', dismiss: 'Ignore' } },
    ],
    [
      'a friend online',
      { type: 'friend_online', friendName: 'Cy' },
      { title: 'Cy', message: 'Came online', actionLabels: { primary: 'Message', dismiss: 'OK' } },
    ],
    [
      'a friend offline',
      { type: 'friend_offline', friendName: 'Cy' },
      { title: 'Cy', message: 'Went offline', actionLabels: { primary: 'OK', dismiss: 'OK' } },
    ],
    [
      'a game event keeps its texts',
      { type: 'game', title: 'Raid', message: 'Starts' },
      { title: 'Raid', message: 'Starts', actionLabels: { primary: 'View', dismiss: 'Later' } },
    ],
    ['any other kind keeps its texts', { type: 'quest', title: 'Q', message: 'R' }, { title: 'Q', message: 'R', actionLabels: { dismiss: 'OK' } }],
    [
      'a bridged message without a friend name has an empty title',
      { type: 'message' },
      { title: '', message: 'New message', actionLabels: { primary: 'Reply', secondary: 'View', dismiss: 'Later' } },
    ],
  ])('%s', (_name, fields, expected) => {
    expect(enhancer.enhanceContent(n(fields))).toEqual(expected);
  });
});

describe('contextual actions and error texts', () => {
  it.each([
    ['message', ['Reply', 'View']],
    ['call', ['Answer', 'Decline']],
    ['friend_online', ['Message']],
    ['friend_offline', ['OK']],
    ['game', ['View']],
    ['toast', ['OK']],
  ])('%s gives %j', (type, labels) => {
    expect(enhancer.getContextualActions(n({ type }))).toEqual(labels);
  });

  it.each([
    ['network', 'Connection lost', 'Check your internet'],
    ['auth', 'Session expired', 'Please sign in again'],
    ['permission', 'Permission needed', 'Check settings'],
    ['maintenance', 'Maintenance', 'Back shortly'],
    ['generic', 'Error occurred', 'Please try again'],
    ['something-else', 'Error occurred', 'Please try again'],
    ['toString', 'Error occurred', 'Please try again'],
  ])('%s gives "%s" / "%s"', (kind, title, message) => {
    expect(enhancer.getErrorMessage(kind)).toEqual({ title, message });
  });
});
