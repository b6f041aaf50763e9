import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cutBody, forgetSecrets, keepSecret, log, logAsConsole, LONGEST_TEXT, MASK } from './log';
import { commandRejection } from './bridge';

const TOKEN = 'eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOjQyfQ.c2lnbmF0dXJlLW9mLXRoZS10b2tlbg';

let lines: Record<string, unknown[][]>;
beforeEach(() => {
  forgetSecrets();
  lines = {};
  for (const m of ['debug', 'log', 'info', 'warn', 'error'] as const) {
    vi.spyOn(console, m).mockImplementation((...a: unknown[]) => void (lines[m] ??= []).push(a));
  }
});
afterEach(() => vi.restoreAllMocks());

describe('page log', () => {
  it('writes each level through its console method with the values as given', () => {
    const error = new Error('boom');
    const value = { a: 1 };
    log.debug('[X] detail', 1);
    log.info('[X] plain line');
    log.warn('[X] careful:', value);
    log.error('[X] failed:', error);
    logAsConsole.log('[Y] through the console shape');
    expect(lines).toEqual({
      debug: [['[X] detail', 1]],
      log: [['[X] plain line'], ['[Y] through the console shape']],
      warn: [['[X] careful:', value]],
      error: [['[X] failed:', error]],
    });
    // Untouched values are the caller's own, not copies.
    expect(lines.error[0][1]).toBe(error);
    expect(lines.warn[0][1]).toBe(value);
  });

  it('writes a command rejection with a kind as its text alone, masked like any text', () => {
    keepSecret(TOKEN);
    log.error('Failed to select game folder:', commandRejection('No folder selected', 'cancelled'));
    log.error('[A] refused:', commandRejection(`refused ${TOKEN}`, 'refused'));
    expect(lines.error).toEqual([
      ['Failed to select game folder:', 'No folder selected'],
      ['[A] refused:', `refused ${MASK}`],
    ]);
  });

  it('masks a kept token wherever a line carries it', () => {
    keepSecret(TOKEN);
    const failure = new Error(`refused ${TOKEN}`);
    const plain = { user: 'ana' };
    log.error('[A] token', TOKEN, 'in', `Bearer ${TOKEN}.`, failure, { nested: { headers: [`Bearer ${TOKEN}`] } }, plain);
    const [line] = lines.error;
    expect(JSON.stringify(line)).not.toContain(TOKEN);
    expect(line.slice(0, 4)).toEqual(['[A] token', MASK, 'in', `Bearer ${MASK}.`]);
    const err = line[4] as Error;
    expect([err.name, err.message, err.stack?.includes(TOKEN)]).toEqual(['Error', `refused ${MASK}`, false]);
    expect(line[5]).toBe(`{"nested":{"headers":["Bearer ${MASK}"]}}`);
    expect(line[6]).toBe(plain);
  });

  it.each([
    ['a short text', 'abc'],
    ['an empty text', ''],
    ['nothing', undefined],
  ])('does not keep %s as a secret', (_name, secret) => {
    keepSecret(secret);
    log.info('abc abcd');
    expect(lines.log).toEqual([['abc abcd']]);
  });

  it('keeps the newest 64 secrets', () => {
    const secrets = Array.from({ length: 65 }, (_, i) => `secret-${i}`);
    secrets.forEach(keepSecret);
    log.info(secrets[0], secrets[1], secrets[64]);
    expect(lines.log).toEqual([[secrets[0], MASK, MASK]]);
  });

  it('cuts a long text and a long error message, and not the shorter ones', () => {
    const body = 'x'.repeat(LONGEST_TEXT + 10);
    log.warn('[B] reply:', body, 'y'.repeat(LONGEST_TEXT), new Error(body));
    const [[, cut, whole, err]] = lines.warn;
    expect(cut).toBe(`${'x'.repeat(LONGEST_TEXT)}... [${LONGEST_TEXT + 10} characters]`);
    expect(whole).toBe('y'.repeat(LONGEST_TEXT));
    expect((err as Error).message).toBe(cut);
    expect((err as Error).stack).not.toContain(body);
  });

  it('leaves an error with a long stack as it is', () => {
    const deep = new Error('short');
    deep.stack = `Error: short\n${'    at frame (file.ts:1:1)\n'.repeat(200)}`;
    log.error('[C] failed:', deep);
    expect(lines.error[0][1]).toBe(deep);
  });

  it('a searched value costs a bounded walk and a cycle ends it', () => {
    keepSecret(TOKEN);
    const cyclic: Record<string, unknown> = { name: 'loop' };
    cyclic.self = cyclic;
    const big = { files: Array.from({ length: 50000 }, (_, i) => ({ path: `f${i}` })), late: TOKEN };
    log.info(cyclic, big);
    expect(lines.log[0][0]).toBe(cyclic);
    // The secret lies past the searched part: the value goes out as it is.
    expect(lines.log[0][1]).toBe(big);
  });
});

describe('cutBody', () => {
  it.each([
    ['fits', 'hello', 5, 'hello'],
    ['cut', 'hello world', 5, 'hello... [11 characters]'],
    // A surrogate pair is never split: the cut steps back before it.
    ['before a pair', 'ab\u{1F600}cd', 3, 'ab... [6 characters]'],
    ['after a pair', 'ab\u{1F600}cd', 4, 'ab\u{1F600}... [6 characters]'],
  ])('%s', (_name, body, limit, want) => {
    expect(cutBody(body, limit)).toBe(want);
  });
});
