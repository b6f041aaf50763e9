// Cutting text for showing and recording. Text is cut by code points, never
// between the two halves of a surrogate pair: half a pair is not text, and
// the native side refuses a record that carries one.

/** The first `max` code points of `text` (all of it when it has fewer). */
export function firstCodePoints(text: string, max: number): string {
  let units = 0;
  for (let points = 0; points < max && units < text.length; points++) {
    const unit = text.charCodeAt(units);
    const next = text.charCodeAt(units + 1);
    // A high surrogate followed by a low one is one code point.
    units += unit >= 0xd800 && unit <= 0xdbff && next >= 0xdc00 && next <= 0xdfff ? 2 : 1;
  }
  return text.slice(0, units);
}

/** `text` when it has at most `max` code points, else its first `max` and then `more`. */
export function cutCodePoints(text: string, max: number, more: string): string {
  const head = firstCodePoints(text, max);
  return head.length === text.length ? text : head + more;
}
