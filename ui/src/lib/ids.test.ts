import { toTextId, toUserId, toWholeId } from './ids';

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

describe('text ids where they enter', () => {
  it.each([
    ['m1', 'm1'],
    ['3f2a-9c', '3f2a-9c'],
    ['', ''],
    [42, '42'],
    [4.5, '4.5'],
    [NaN, null],
    [Infinity, null],
    [null, null],
    [undefined, null],
    [{}, null],
  ])('%j reads as %j', (raw, id) => {
    expect(toTextId(raw)).toBe(id);
  });

  it('whole-number ids of other records read as user ids do', () => {
    expect([7, '7', ' 8 ', 'x', -1].map(toWholeId)).toEqual([7, 7, 8, null, null]);
  });
});
