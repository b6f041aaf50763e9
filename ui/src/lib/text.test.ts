// Text cut by code points, as the socket store cuts the backend's texts for
// showing (200 by default) and as the sign-in screen quotes a refusal.
import { describe, expect, it } from 'vitest';
import { socketRefusedReason } from '../auth/authStore';
import { cutText, MAX_SHOWN_TEXT } from '../social/webSocketStore';
import { cutCodePoints, firstCodePoints } from './text';

const pair = '\u{1F600}';

describe('cut by code points', () => {
  it.each([
    ['short text stays whole', 'abc', 5, 'abc'],
    ['exactly max code points', 'abcde', 5, 'abcde'],
    ['a pair at the cut is kept whole', 'abcd' + pair + 'f', 5, 'abcd' + pair],
    ['a pair just past the cut is left out whole', 'abcde' + pair, 5, 'abcde'],
    ['pairs only', pair.repeat(6), 5, pair.repeat(5)],
    ['a combining mark past the cut is left out', 'abcde\u0301', 5, 'abcde'],
    ['a letter with its mark is two code points', 'abc' + 'e\u0301' + 'z', 5, 'abce\u0301'],
    ['a lone low surrogate is one code point', '\udc00bcdef', 5, '\udc00bcde'],
    ['nothing kept', pair, 0, ''],
    ['empty text', '', 5, ''],
  ])('%s', (_name, text, max, kept) => {
    expect(firstCodePoints(text, max)).toBe(kept);
    expect(cutCodePoints(text, max, '…')).toBe(kept === text ? text : kept + '…');
  });

  it('the socket store cuts its shown texts the same way', () => {
    const head = 'y'.repeat(MAX_SHOWN_TEXT - 1);
    expect(cutText(head + pair + 'rest')).toBe(head + pair + '…');
    expect(cutText(head + pair)).toBe(head + pair);
    expect(cutText('ab' + pair + 'cd', 3)).toBe('ab' + pair + '…');
  });

  it('a refusal quoted on the sign-in screen is cut the same way', () => {
    const head = 'z'.repeat(119);
    expect(socketRefusedReason(head + pair + 'more')).toBe(`The server refused your session (${head}${pair}…). Please sign in again.`);
  });
});
