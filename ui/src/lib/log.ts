// The one way a console line leaves the pages.
//
// A line is written with the texts and values its caller gave, through the
// console method of its level (`info` is the page's plain `console.log`
// line): several texts are the system's own, and the tests and the native
// side (which echoes the page's console with VYR_PAGE_CONSOLE) read them.
//
// Two things happen on the way, here and nowhere else:
// - every secret handed to `keepSecret` (the session tokens, which the page
//   holds for the session anyway) shows as the mask, in a text, in an
//   error's message and stack, and in a value that carries one (the value is
//   then written as its masked JSON text);
// - a text longer than `LONGEST_TEXT`, such as a reply body inside an error's
//   message, is cut with `cutBody`.
// A password is not kept here: no line is given one.

export type LogLevel = 'debug' | 'info' | 'warn' | 'error';

/** The mask that stands for a secret in a line. */
export const MASK = '********';

/** The longest text (in UTF-16 units) a line carries in one value. */
export const LONGEST_TEXT = 2048;

const KEPT_SECRETS = 64;
// Secrets under four characters would mask ordinary words.
const SHORTEST_SECRET = 4;
// A value is searched this far for a secret, so that a large manifest or
// list costs a bounded walk, not a serialisation, on every line.
const SEARCHED_VALUES = 2000;
const SEARCHED_DEPTH = 6;

const secrets: string[] = []; // oldest first
const order: string[] = []; // the same, longest first

/** From now on every line shows `secret` as the mask; the newest 64 are kept. */
export function keepSecret(secret: string | null | undefined): void {
  if (typeof secret !== 'string' || secret.length < SHORTEST_SECRET || secrets.includes(secret)) return;
  if (secrets.length === KEPT_SECRETS) order.splice(order.indexOf(secrets.shift()!), 1);
  secrets.push(secret);
  // Masked longest first, so a secret that holds another is masked whole.
  const shorter = order.findIndex((s) => s.length < secret.length);
  order.splice(shorter < 0 ? order.length : shorter, 0, secret);
}

/** Forgets the kept secrets (for tests). */
export function forgetSecrets(): void {
  secrets.length = 0;
  order.length = 0;
}

/** `text` with every occurrence of `secret` replaced by `mask`. */
function hide(text: string, secret: string, mask: string = MASK): string {
  return secret === '' ? text : text.split(secret).join(mask);
}

/**
 * A body as it may stand in a line: at most `limit` UTF-16 units, never
 * ending between the halves of a surrogate pair, followed by
 * "... [N characters]" (N the whole length) when it was cut.
 */
export function cutBody(body: string, limit: number = LONGEST_TEXT): string {
  if (body.length <= limit) return body;
  let keep = limit;
  const last = body.charCodeAt(keep - 1);
  if (last >= 0xd800 && last <= 0xdbff) keep -= 1;
  return `${body.slice(0, keep)}... [${body.length} characters]`;
}

function masked(text: string): string {
  let out = text;
  for (const s of order) if (out.includes(s)) out = hide(out, s);
  return out;
}

const clean = (text: string) => cutBody(masked(text));

function holdsSecret(value: unknown): boolean {
  let budget = SEARCHED_VALUES;
  const seen = new Set<object>();
  const walk = (v: unknown, depth: number): boolean => {
    if (--budget < 0) return false;
    if (typeof v === 'string') return secrets.some((s) => v.includes(s));
    if (typeof v !== 'object' || v === null || depth > SEARCHED_DEPTH || seen.has(v)) return false;
    seen.add(v);
    try {
      for (const [k, item] of Object.entries(v)) if (walk(k, depth + 1) || walk(item, depth + 1)) return true;
    } catch {
      // A value whose properties cannot be read is written as it is.
    }
    return false;
  };
  return walk(value, 0);
}

function jsonText(value: unknown): string {
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

/** `value` as it may be written: itself when it carries no secret and no overlong text. */
function written(value: unknown): unknown {
  if (typeof value === 'string') return clean(value);
  // A command's rejection with a kind is written as its text, as one without
  // a kind (the text itself) is: the kind is for the page to compare.
  if (value instanceof Error && value.name === 'CommandRejection') return clean(value.message);
  if (value instanceof Error) {
    const message = clean(value.message);
    // The stack is not cut (its frames are what a reader wants), but it repeats the message.
    const stack = value.stack === undefined ? undefined : masked(value.stack.replace(value.message, message));
    if (message === value.message && stack === value.stack) return value;
    const copy = new Error(message);
    copy.name = value.name;
    copy.stack = stack;
    return copy;
  }
  if (secrets.length > 0 && typeof value === 'object' && value !== null && holdsSecret(value)) return clean(jsonText(value));
  return value;
}

// Looked up on each line, so a test's spy on the console sees it.
const METHOD = { debug: 'debug', info: 'log', warn: 'warn', error: 'error' } as const satisfies Record<LogLevel, keyof Console>;

function write(level: LogLevel, values: unknown[]): void {
  console[METHOD[level]](...values.map(written));
}

export const log = {
  debug: (...values: unknown[]) => write('debug', values),
  info: (...values: unknown[]) => write('info', values),
  warn: (...values: unknown[]) => write('warn', values),
  error: (...values: unknown[]) => write('error', values),
};

/** The page log in the shape of the console, for code handed a `Pick<Console, ...>`. */
export const logAsConsole: Pick<Console, 'debug' | 'info' | 'log' | 'warn' | 'error'> = {
  debug: log.debug,
  info: log.info,
  log: log.info,
  warn: log.warn,
  error: log.error,
};
