// What only a development build shows: tools that write to the console and
// mean nothing to a player. Read at each draw, so a test can switch it.
export function showsDeveloperTools(): boolean {
  return import.meta.env.DEV === true;
}
