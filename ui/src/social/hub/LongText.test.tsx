import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { LONG_MESSAGE_CHARS, LONG_MESSAGE_HEAD, LongText, longTextHead } from './LongText';

describe('a message far over the length limit', () => {
  it.each<[string, string, boolean]>([
    ['at the limit', 'a'.repeat(LONG_MESSAGE_CHARS), false],
    ['at the limit in astral characters (two units each)', '😀'.repeat(LONG_MESSAGE_CHARS), false],
    ['one over', 'a'.repeat(LONG_MESSAGE_CHARS + 1), true],
    ['100 KB', 'x'.repeat(100 * 1024), true],
  ])('%s', (_what, text, cut) => {
    const head = longTextHead(text);
    expect(head !== null).toBe(cut);
    if (head) expect([...head.head]).toHaveLength(LONG_MESSAGE_HEAD);
  });

  it('cuts between code points, never inside a pair, and says how long it is', () => {
    const head = longTextHead('😀'.repeat(LONG_MESSAGE_CHARS + 5))!;
    expect(head.head).toBe('😀'.repeat(LONG_MESSAGE_HEAD));
    expect(head.total).toBe(LONG_MESSAGE_CHARS + 5);
  });

  it('draws the start, opens into a scrolling bubble with Show all, and closes again', () => {
    const text = 'start ' + 'y'.repeat(100 * 1024) + ' end';
    render(<LongText text={text} />);
    expect(screen.getByText(/^start y+…$/).textContent!.length).toBe(LONG_MESSAGE_HEAD + 1);
    fireEvent.click(screen.getByText('Show all (102,410 characters)'));
    const whole = screen.getByText(text);
    expect(whole.className).toContain('overflow-y-auto');
    expect(whole.className).toContain('max-h-64');
    fireEvent.click(screen.getByText('Show less'));
    expect(screen.queryByText(text)).toBeNull();
  });

  it('a short text is drawn as it is', () => {
    render(<LongText text="gg <b>ana</b>" />);
    expect(screen.getByText('gg <b>ana</b>')).toBeTruthy();
    expect(screen.queryByRole('button')).toBeNull();
  });
});
