// A message far over the length the backend accepts is still drawn so the
// chat stays usable: its start in the bubble, the rest behind "Show all", and
// opened, inside a bubble of its own height that scrolls.
import { useState } from 'react';
import { firstCodePoints } from '../../lib/text';
import { MAX_MESSAGE_CHARS } from './logic';

/** Longer texts are cut in the bubble (the backend's own limit: its messages fit whole). */
export const LONG_MESSAGE_CHARS = MAX_MESSAGE_CHARS;
/** How much of a long text the cut bubble shows. */
export const LONG_MESSAGE_HEAD = 600;

/** The head of a long text, or null when it is drawn whole. */
export function longTextHead(text: string, limit = LONG_MESSAGE_CHARS, head = LONG_MESSAGE_HEAD): { head: string; total: number } | null {
  // Counting stops at the limit: a 100 KB text is not walked whole to find it short.
  if (text.length <= limit || firstCodePoints(text, limit).length === text.length) return null;
  return { head: firstCodePoints(text, head), total: [...text].length };
}

export function LongText({ text }: { text: string }) {
  const [open, setOpen] = useState(false);
  const cut = longTextHead(text);
  if (!cut) return <>{text}</>;
  const toggle = (
    <button
      type="button"
      data-part="long-toggle"
      onClick={() => setOpen(!open)}
      className="mt-1 block text-xs font-semibold underline underline-offset-2 opacity-90 hover:opacity-100"
    >
      {open ? 'Show less' : `Show all (${cut.total.toLocaleString('en-US')} characters)`}
    </button>
  );
  return open ? (
    <>
      <span data-part="long-text" className="block max-h-64 overflow-y-auto pr-1">
        {text}
      </span>
      {toggle}
    </>
  ) : (
    <>
      <span data-part="long-text">{cut.head}…</span>
      {toggle}
    </>
  );
}
