import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { filterTools, GM_TOOLS, GmTasks, gmArgs } from './GmTasks';
import { moveHighlight, PlayerAutocomplete } from './PlayerAutocomplete';
import { AdminHttpError, type Player } from './adminClient';

let guids = 1000;
const player = (name: string, over: Partial<Player> = {}): Player => ({ guid: ++guids, name, class: 1, level: 80, online: true, ...over });

function fakeClient(online: Player[] = [], found: Player[] = []) {
  const calls = { online: 0, search: [] as string[], gm: [] as [string, Record<string, unknown>][] };
  return {
    calls,
    client: {
      getOnlinePlayers: vi.fn(async () => (calls.online++, online)),
      searchPlayers: vi.fn(async (q: string) => (calls.search.push(q), found.filter((p) => p.name.toLowerCase().includes(q.toLowerCase())))),
      executeGmCommand: vi.fn(async (c: string, a: Record<string, unknown>) => (calls.gm.push([c, a]), { ok: true })),
    },
  };
}

const type = (el: HTMLElement, value: string) => fireEvent.change(el, { target: { value } });
const names = () => screen.queryAllByTestId('player-option').map((o) => o.querySelector('span')?.textContent);

beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

describe('the GM tool search', () => {
  it.each([
    ['', 'all', ['announce', 'kick', 'ban', 'unban', 'send-mail', 'teleport', 'add-item']],
    ['tp', 'all', ['teleport']], // only a keyword holds it
    ['message', 'all', ['announce', 'send-mail']],
    ['MESSAGE', 'all', ['announce', 'send-mail']],
    ['player', 'all', ['kick', 'ban', 'unban', 'send-mail', 'teleport', 'add-item']],
    ['player', 'moderation', ['kick', 'ban', 'unban']],
    ['player', 'player', ['send-mail', 'teleport', 'add-item']],
    ['', 'utility', []],
    ['nothing-like-this', 'all', []],
  ] as const)('%j in %s keeps %j', (search, category, ids) => {
    expect(filterTools(search, category).map((t) => t.id)).toEqual(ids);
  });

  it('the grid follows the search field and the category buttons', () => {
    render(<GmTasks client={fakeClient().client} />);
    type(screen.getByPlaceholderText('Search GM tools...'), 'tp');
    expect(screen.getAllByTestId('gm-tool').map((t) => t.dataset.tool)).toEqual(['teleport']);
    type(screen.getByPlaceholderText('Search GM tools...'), '');
    fireEvent.click(screen.getByRole('button', { name: /^💬/ }));
    expect(screen.getAllByTestId('gm-tool').map((t) => t.dataset.tool)).toEqual(['announce']);
  });
});

describe('a GM command', () => {
  it.each([
    ['add-item', { playerName: 'Aldric', itemId: '6948' }, { playerName: 'Aldric', itemId: '6948' }],
    ['add-item', { playerName: 'Aldric', itemId: '6948', quantity: '5' }, { playerName: 'Aldric', itemId: '6948', quantity: '5' }],
    ['kick', { playerName: 'Aldric' }, { playerName: 'Aldric' }],
    ['announce', { message: 'hi', playerName: 'stray' }, { message: 'hi' }],
  ])('%s with %j sends %j', (id, values, args) => {
    expect(
      gmArgs(
        GM_TOOLS.find((t) => t.id === id)!,
        values,
      ),
    ).toEqual(args);
  });

  it('"add-item" with the quantity untouched sends no quantity, although the field shows 1', async () => {
    const { client, calls } = fakeClient([player('Aldric')]);
    render(<GmTasks client={client} />);
    fireEvent.click(screen.getByText('Add Item'));
    const dialog = screen.getByTestId('gm-dialog');
    expect((within(dialog).getByPlaceholderText('Enter quantity...') as HTMLInputElement).value).toBe('1');
    await waitFor(() => expect(names()).toEqual(['Aldric']));
    fireEvent.click(screen.getByTestId('player-option'));
    type(within(dialog).getByPlaceholderText('Enter item ID...'), '6948');
    fireEvent.click(within(dialog).getByText('Execute'));
    await waitFor(() => expect(screen.queryByTestId('gm-dialog')).toBeNull());
    expect(calls.gm).toEqual([['add_item', { playerName: 'Aldric', itemId: '6948' }]]);
  });

  it('a refused command keeps the dialog open with its values and says why in it; the next try clears it', async () => {
    const { client, calls } = fakeClient();
    render(<GmTasks client={client} />);
    fireEvent.click(screen.getByText('Announce'));
    type(screen.getByPlaceholderText('Enter your announcement message...'), 'Restart in 5');
    const refusals: [unknown, string][] = [
      [new AdminHttpError(409, 'Brynja is not online'), 'Announce failed: Brynja is not online'],
      [new AdminHttpError(502, null), 'Announce failed: HTTP 502'],
      [new TypeError('HTTP request failed: connect refused'), 'Announce failed: HTTP request failed: connect refused'],
    ];
    for (const [error, said] of refusals) {
      client.executeGmCommand.mockRejectedValueOnce(error);
      fireEvent.click(screen.getByText('Execute'));
      await waitFor(() => expect(screen.queryByTestId('gm-error')?.textContent).toBe(said));
      expect((screen.getByPlaceholderText('Enter your announcement message...') as HTMLTextAreaElement).value).toBe('Restart in 5');
    }
    expect(console.error).toHaveBeenCalledWith('Error executing GM command:', expect.any(Error));
    fireEvent.click(screen.getByText('Execute'));
    await waitFor(() => expect(screen.queryByTestId('gm-dialog')).toBeNull());
    expect(calls.gm).toEqual([['announce', { message: 'Restart in 5' }]]);
    // Opened again, the dialog starts without the old refusal.
    client.executeGmCommand.mockRejectedValueOnce(new AdminHttpError(409, 'Brynja is not online'));
    fireEvent.click(screen.getByText('Kick Player'));
    expect(screen.queryByTestId('gm-error')).toBeNull();
  });
});

describe('the player field', () => {
  it('in search mode asks the backend only from two characters on', async () => {
    const { client, calls } = fakeClient([], [player('Abner'), player('Gabby', { online: false })]);
    render(<PlayerAutocomplete value="" onChange={() => {}} client={client} />);
    const input = screen.getByTestId('player-autocomplete');
    type(input, 'a');
    expect(calls.search).toEqual([]);
    expect(screen.getByText('No players found')).toBeTruthy();
    type(input, 'ab');
    await waitFor(() => expect(names()).toEqual(['Abner', 'Gabby']));
    expect(calls.search).toEqual(['ab']);
    // Offline rows are dimmed.
    expect(screen.getAllByTestId('player-option')[1].className).toContain('opacity-50');
    type(input, 'a');
    expect(names()).toEqual([]);
    expect(calls.search).toEqual(['ab']);
  });

  it('a slower reply to an older text does not replace the newer list', async () => {
    const { client } = fakeClient();
    const replies: Record<string, (p: Player[]) => void> = {};
    client.searchPlayers.mockImplementation((q: string) => new Promise((r) => (replies[q] = r)));
    render(<PlayerAutocomplete value="" onChange={() => {}} client={client} />);
    const input = screen.getByTestId('player-autocomplete');
    type(input, 'ab');
    type(input, 'abn');
    await act(async () => replies.abn([player('Abner')]));
    await act(async () => replies.ab([player('Abner'), player('Gabby')]));
    expect(names()).toEqual(['Abner']);
  });

  it('online-only narrows the listed players until emptied, which reloads them all', async () => {
    const { client, calls } = fakeClient([player('Abner'), player('Gabby'), player('Zed')]);
    const changes: string[] = [];
    render(<PlayerAutocomplete value="" onChange={(v) => changes.push(v)} client={client} showOnlineOnly />);
    const input = screen.getByTestId('player-autocomplete');
    await waitFor(() => expect(names()).toEqual(['Abner', 'Gabby', 'Zed']));
    expect(document.activeElement).toBe(input);
    type(input, 'ab');
    expect(names()).toEqual(['Abner', 'Gabby']);
    type(input, 'a');
    expect(names()).toEqual(['Abner', 'Gabby']);
    expect(calls.online).toBe(1);
    type(input, '');
    await waitFor(() => expect(names()).toEqual(['Abner', 'Gabby', 'Zed']));
    expect(calls.online).toBe(2);
    expect(changes).toEqual(['ab', 'a', '']);
  });

  it.each([
    [-1, 3, 'ArrowDown', 0],
    [2, 3, 'ArrowDown', 0],
    [0, 3, 'ArrowDown', 1],
    [-1, 3, 'ArrowUp', 2],
    [0, 3, 'ArrowUp', 2],
    [2, 3, 'ArrowUp', 1],
  ] as const)('from %i of %i, %s highlights %i', (from, count, key, to) => {
    expect(moveHighlight(from, count, key)).toBe(to);
  });

  it('Down, Up and Enter pick a player; untrusted names stay text', async () => {
    const evil = '<img src=x onerror=alert(1)>';
    const { client } = fakeClient([player('Abner'), player(evil, { class: 99 }), player('Zed')]);
    const picked: Player[] = [];
    const changes: string[] = [];
    render(<PlayerAutocomplete value="" onChange={(v) => changes.push(v)} onSelect={(p) => picked.push(p)} client={client} showOnlineOnly />);
    const input = screen.getByTestId('player-autocomplete') as HTMLInputElement;
    await waitFor(() => expect(names()).toHaveLength(3));
    expect(document.querySelector('img')).toBeNull();
    expect(within(screen.getAllByTestId('player-option')[1]).getByText(/Unknown/)).toBeTruthy();
    const highlighted = () => screen.getAllByTestId('player-option').findIndex((o) => o.getAttribute('aria-selected') === 'true');
    fireEvent.keyDown(input, { key: 'ArrowUp' });
    expect(highlighted()).toBe(2);
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    expect(highlighted()).toBe(0);
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(picked.map((p) => p.name)).toEqual([evil]);
    expect(input.value).toBe(evil);
    expect(changes).toEqual([evil]);
    expect(screen.queryByTestId('player-list')).toBeNull();
  });

  it('a press outside closes the list; keys do nothing while it is closed', async () => {
    const { client } = fakeClient([player('Abner')]);
    const picked: Player[] = [];
    render(
      <div>
        <button type="button">elsewhere</button>
        <PlayerAutocomplete value="" onChange={() => {}} onSelect={(p) => picked.push(p)} client={client} showOnlineOnly />
      </div>,
    );
    await waitFor(() => expect(names()).toEqual(['Abner']));
    fireEvent.mouseDown(screen.getByText('elsewhere'));
    expect(screen.queryByTestId('player-list')).toBeNull();
    const input = screen.getByTestId('player-autocomplete');
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(picked).toEqual([]);
  });
});
