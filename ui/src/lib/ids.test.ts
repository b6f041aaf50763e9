import { toUserId } from './ids';

describe('user ids where they enter', () => {
  it.each([
    [42, 42],
    ['42', 42],
    ['007', 7],
    [' 9 ', 9],
    [0, 0],
    ['x', null],
    ['chat-42', null],
    ['4.5', null],
    [4.5, null],
    [-3, null],
    ['-3', null],
    [Number.MAX_SAFE_INTEGER + 1, null],
    ['1234567890123456', null],
    [NaN, null],
    [null, null],
    [undefined, null],
    [{ id: 4 }, null],
  ])('%j reads as %j', (raw, id) => {
    expect(toUserId(raw)).toBe(id);
  });
});
