import { tabsFor, unreadBadgeText } from './titlebar';

describe('unread badge text', () => {
  it.each([
    [0, null],
    [-3, null],
    [Number.NaN, null],
    [1, '1'],
    [99, '99'],
    [100, '99+'],
    [5000, '99+'],
  ])('%s -> %s', (count, text) => {
    expect(unreadBadgeText(count)).toBe(text);
  });
});

describe('tabs', () => {
  it('lists Home and Settings, and Admin last for an administrator', () => {
    expect(tabsFor(false).map((t) => [t.id, t.label])).toEqual([
      ['home', 'Home'],
      ['settings', 'Settings'],
    ]);
    expect(tabsFor(true).map((t) => t.id)).toEqual(['home', 'settings', 'admin']);
  });
});
