// Users (the signed-in one, friends, senders and recipients of messages) are
// named by the backend's whole-number id. Frames, command replies and stored
// text carry it as a number or as decimal text; it is read once where it
// enters the page and is a number everywhere inside.
export type UserId = number;

/** The id as a safe whole number, from a number or decimal text; null for anything else. */
export function toUserId(v: unknown): UserId | null {
  if (typeof v === 'number') return Number.isSafeInteger(v) && v >= 0 ? v : null;
  if (typeof v === 'string' && /^\d{1,15}$/.test(v.trim())) return Number(v.trim());
  return null;
}
