import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BUILT_IN_THEMES } from '../themes';
import type { NotificationAction, NotificationItem } from '../types';
import { NotificationCard } from './NotificationCard';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const n = (fields: Partial<NotificationItem>): NotificationItem => ({
  id: 'n1',
  type: 'toast',
  title: 'Title',
  message: 'Message',
  timestamp: Date.UTC(2026, 2, 1, 10, 0),
  ...fields,
});
const action = (id: string, fn: () => void | Promise<void> = () => {}, extra: Partial<NotificationAction> = {}): NotificationAction => ({
  id,
  label: id.toUpperCase(),
  action: fn,
  ...extra,
});

function show(notification: NotificationItem, props: Partial<Parameters<typeof NotificationCard>[0]> = {}) {
  const onDismiss = vi.fn();
  const onClick = vi.fn();
  const view = render(<NotificationCard notification={notification} onDismiss={onDismiss} onClick={onClick} {...props} />);
  const card = screen.getByTestId('notification-card');
  return { ...view, card, onDismiss, onClick };
}
const part = (root: HTMLElement, name: string) => root.querySelector(`[data-part="${name}"]`);

describe('which card draws a notification', () => {
  it.each([
    ['toast', { type: 'toast', variant: 'error' }, 'error', 'error'],
    ['toast without a variant', { type: 'toast' }, 'info', 'info'],
    ['toast with an unnamed variant', { type: 'toast', variant: 'purple' }, 'purple', 'info'],
    ['message', { type: 'message', friendName: 'Ann' }, 'message', 'message'],
    ['voice call', { type: 'call', friendName: 'Ann', callType: 'voice' }, 'call', 'call'],
    ['video call', { type: 'call', friendName: 'Ann', callType: 'video' }, 'call', 'call-ringing'],
    ['friend online', { type: 'friend_online', friendName: 'Ann' }, 'friend_online', 'friend-online'],
    ['friend offline', { type: 'friend_offline', friendName: 'Ann' }, 'friend_offline', 'friend-offline'],
    ['game', { type: 'game' }, 'generic', 'bell'],
    ['any other kind', { type: 'quest' }, 'generic', 'bell'],
  ])('%s', (_name, fields, kind, icon) => {
    const { card } = show(n(fields as Partial<NotificationItem>));
    expect(card.dataset.kind).toBe(kind);
    expect(card.querySelector(`[data-icon="${icon}"]`)).not.toBeNull();
  });

  it('a game notification gets the fixed generic look with a grey bell, not amber, in every theme', () => {
    const { card } = show(n({ type: 'game', title: 'Raid', message: 'averyveryveryverylongwordthatwraps' }));
    expect(card.querySelector('[data-icon="bell"]')!.getAttribute('class')).toContain('text-gray-400');
    expect(card.outerHTML).not.toContain('amber');
    expect(part(card, 'title')!.textContent).toBe('Raid');
    expect(part(card, 'message')!.className).toContain('break-words');
    expect(part(card, 'time')!.textContent).toBe(new Date(Date.UTC(2026, 2, 1, 10, 0)).toLocaleTimeString());
    expect(part(card, 'close')).toBeNull();
  });

  it('the mica theme dresses a toast with its kind before its container', () => {
    const { card } = show(n({ variant: 'warning' }));
    const classes = card.className.split(' ');
    expect(classes.indexOf('border-yellow-500/20')).toBeLessThan(classes.indexOf('rounded-xl'));
    expect(classes).toEqual(expect.arrayContaining(['glass', 'border-yellow-500/20', 'border-border/50', 'min-w-[280px]', 'max-w-[320px]']));
    expect(card.querySelector('[data-icon="warning"]')!.getAttribute('class')).toContain('text-yellow-500');
  });
});

describe('texts', () => {
  it.each([
    [
      'a message shows the shaped texts and a short preview in quotes',
      { type: 'message', friendName: 'Ann', unreadCount: 3, messagePreview: 'see you at eight' },
      'Ann (3)',
      'New messages',
      '“see you at eight”',
    ],
    ['a preview of 50 characters is left out', { type: 'message', friendName: 'Ann', messagePreview: 'p'.repeat(50) }, 'Ann', 'New message', null],
    ['a toast keeps its texts', { type: 'toast', title: 'Saved', message: 'All good' }, 'Saved', 'All good', null],
    ['a call names the friend', { type: 'call', friendName: 'Bo', callType: 'video' }, 'Bo', 'Video call', null],
  ])('%s', (_name, fields, title, message, preview) => {
    const { card } = show(n(fields as Partial<NotificationItem>));
    expect(part(card, 'title')!.textContent).toBe(title);
    expect(part(card, 'message')!.textContent).toBe(message);
    expect(part(card, 'preview')?.textContent ?? null).toBe(preview);
  });

  it('an empty message draws no message line', () => {
    const { card } = show(n({ message: '' }));
    expect(part(card, 'message')).toBeNull();
  });

  it('markup in a title stays text', () => {
    const { card } = show(n({ title: '<img src=x onerror=alert(1)>' }));
    expect(card.querySelector('img')).toBeNull();
    expect(part(card, 'title')!.textContent).toBe('<img src=x onerror=alert(1)>');
  });
});

describe('friend picture and status dot', () => {
  it.each([
    ['online', 'bg-emerald-500'],
    ['away', 'bg-yellow-500'],
    ['busy', 'bg-red-500'],
    ['in-game', 'bg-purple-500'],
    ['offline', 'bg-gray-400'],
    ['invisible', null],
    [undefined, null],
  ])('status %s gives dot %s', (status, colour) => {
    const { card } = show(n({ type: 'friend_online', friendName: 'zed', friendStatus: status }));
    const dot = part(card, 'status-dot');
    expect(dot?.className.includes(colour ?? '') ?? null).toBe(colour === null ? null : true);
    expect(part(card, 'avatar')!.textContent).toBe('Z');
  });

  it('a picture address is drawn as a round picture; messages have no picture', () => {
    const { card, unmount } = show(n({ type: 'friend_offline', friendName: 'Ann', friendAvatar: 'images/ann.png' }));
    expect(part(card, 'avatar')!.querySelector('img')!.getAttribute('src')).toBe('images/ann.png');
    unmount();
    expect(part(show(n({ type: 'message', friendName: 'Ann' })).card, 'avatar')).toBeNull();
  });
});

describe('buttons', () => {
  it.each([
    [0, 0],
    [1, 1],
    [2, 2],
    [3, 0],
  ])('%d actions give %d buttons', (count, buttons) => {
    const actions = ['a', 'b', 'c'].slice(0, count).map((id) => action(id));
    const { card } = show(n({ actions }));
    expect(card.querySelectorAll('[data-part="actions"] button')).toHaveLength(buttons);
  });

  it('the close button dismisses without counting as a click on the card', () => {
    const { card, onDismiss, onClick } = show(n({ id: 'x1' }));
    fireEvent.click(part(card, 'close')!);
    expect(onDismiss).toHaveBeenCalledWith('x1');
    expect(onClick).not.toHaveBeenCalled();
    fireEvent.click(card);
    expect(onClick).toHaveBeenCalledTimes(1);
  });

  it('the hand pointer shows only with a click handler', () => {
    const { card, unmount } = show(n({}));
    expect(card.className).toContain('cursor-pointer');
    unmount();
    expect(show(n({}), { onClick: undefined }).card.className).toContain('cursor-default');
  });

  it('with an action handler the handler gets the click, not the function', () => {
    const fn = vi.fn();
    const onActionClick = vi.fn();
    const { card, onClick, onDismiss } = show(n({ actions: [action('reply', fn)] }), { onActionClick });
    fireEvent.click(screen.getByRole('button', { name: 'REPLY' }));
    expect(onActionClick).toHaveBeenCalledWith(expect.objectContaining({ id: 'n1' }), expect.objectContaining({ id: 'reply' }));
    expect(fn).not.toHaveBeenCalled();
    expect(onClick).not.toHaveBeenCalled();
    expect(onDismiss).not.toHaveBeenCalled();
    expect(card).toBeTruthy();
  });

  it.each([
    ['a plain notification is dismissed after its action', false, ['n1']],
    ['a persistent one stays', true, []],
  ])('without a handler the function runs: %s', async (_name, persistent, dismissed) => {
    const fn = vi.fn(async () => {});
    const { onDismiss } = show(n({ type: 'call', friendName: 'Ann', persistent, actions: [action('accept', fn)] }));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'ACCEPT' })));
    expect(fn).toHaveBeenCalledTimes(1);
    expect(onDismiss.mock.calls.map((c) => c[0])).toEqual(dismissed);
  });

  it.each([
    ['toast', {}, 'Error executing toast action:'],
    ['friend_online', { friendName: 'Ann' }, 'Error executing friend notification action:'],
  ])('a failing %s action is logged and the card stays', async (type, extra, text) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { onDismiss } = show(n({ type, ...extra, actions: [action('go', () => Promise.reject(new Error('boom')))] }));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'GO' })));
    expect(error).toHaveBeenCalledWith(text, expect.any(Error));
    expect(onDismiss).not.toHaveBeenCalled();
  });

  it('a disabled action is drawn disabled; the variant picks the look, outline by default', () => {
    show(n({ actions: [action('a', () => {}, { disabled: true, variant: 'destructive' }), action('b')] }));
    const [a, b] = screen.getAllByRole('button').filter((el) => el.closest('[data-part="actions"]'));
    expect((a as HTMLButtonElement).disabled).toBe(true);
    expect(a.className).toContain('bg-destructive');
    expect(b.className).toContain('border-input');
  });
});

describe('countdown bar', () => {
  it.each([
    [5000, true],
    [0, false],
    [undefined, false],
  ])('duration %s draws a bar: %s', (duration, drawn) => {
    const { card } = show(n({ duration }));
    const bar = part(card, 'countdown') as HTMLElement | null;
    expect(bar !== null).toBe(drawn);
    if (bar) {
      expect(bar.style.animation).toContain('5000ms linear');
      expect(bar.className).toContain('bg-blue-500');
    }
  });
});

describe('every theme draws', () => {
  it.each(BUILT_IN_THEMES.map((t) => [t.id, t]))('%s', (_id, theme) => {
    const { card } = show(n({ type: 'message', friendName: 'Ann' }), { theme });
    expect(card.className).toContain(theme.variants.message.border.split(' ')[0]);
    expect(part(card, 'title')!.className).toContain(theme.styles.title.split(' ')[0]);
  });
});
