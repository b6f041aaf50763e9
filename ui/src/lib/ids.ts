// Ids are read once where they enter the page (socket frames, command and
// HTTP replies, stored text) and are one type inside. Users (the signed-in
// one, friends, senders and recipients of messages, the accounts of the
// administration) are named by the backend's whole-number id, carried as a
// number or as decimal text: a number inside. Records the backend names by
// text (messages, friend requests) keep a text id inside.
export type UserId = number;

/** A whole-number id as a safe whole number, from a number or decimal text; null for anything else. */
export function toWholeId(v: unknown): number | null {
  if (typeof v === 'number') return Number.isSafeInteger(v) && v >= 0 ? v : null;
  if (typeof v === 'string' && /^\d{1,15}$/.test(v.trim())) return Number(v.trim());
  return null;
}

/** The id as a safe whole number, from a number or decimal text; null for anything else. */
export function toUserId(v: unknown): UserId | null {
  return toWholeId(v);
}

/** A text id as it came; a finite number as its decimal text (both spellings name one record); null for anything else. */
export function toTextId(v: unknown): string | null {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return null;
}
