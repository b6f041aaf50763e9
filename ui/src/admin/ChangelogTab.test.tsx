import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useState } from 'react';
import { canAddChange, canSaveEntry, ChangelogTab } from './ChangelogTab';
import type { ChangelogEntry } from './adminClient';
import { entry, tabContext } from '../test/testTabContext';

function setup(initial: ChangelogEntry[]) {
  const t = tabContext();
  let entries = initial;
  const calls: Record<string, unknown[][]> = {};
  const note = (name: string, a: unknown[]) => (calls[name] ??= []).push(a);
  Object.assign(t.client, {
    getChangelogEntries: vi.fn(async () => (note('get', []), entries)),
    createChangelogEntry: vi.fn(async (body: ChangelogEntry) => {
      note('create', [body]);
      entries = [...entries, { ...body, id: 99 }];
      return entries[entries.length - 1];
    }),
    updateChangelogEntry: vi.fn(async (id: number, body: unknown) => (note('update', [id, body]), body)),
    deleteChangelogEntry: vi.fn(async (id: number) => {
      note('delete', [id]);
      entries = entries.filter((e) => e.id !== id);
      return { success: true };
    }),
  });
  function Host() {
    const [list, setList] = useState(initial);
    // The panel's reload of the list, as the tab sees it.
    const reloadList = async () => (setList(await t.client.getChangelogEntries()), true);
    return <ChangelogTab ctx={{ ...t.ctx, changelogEntries: list, reloadList }} />;
  }
  render(<Host />);
  return { calls, notices: t.notices, client: t.client };
}

const changeDialog = () => screen.getByTestId('change-dialog');
const entryDialog = () => screen.getByTestId('entry-dialog');
const addChangeButton = () => within(changeDialog()).getByRole('button', { name: /Add Change/ }) as HTMLButtonElement;

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('a change and an entry may be saved', () => {
  it.each([
    [{ category: '', description: 'x' }, false],
    [{ category: 'UI', description: '' }, false],
    [{ category: 'UI', description: '   \n\t ' }, false],
    [{ category: 'UI', description: ' x ' }, true],
  ])('change %j: %s', (draft, ok) => expect(canAddChange(draft)).toBe(ok));

  it.each([
    ['', 1, false],
    ['   ', 1, false],
    ['1.2', 0, false],
    ['1.2', 1, true],
  ])('version %j with %i changes: %s', (version, n, ok) =>
    expect(
      canSaveEntry(
        version,
        Array.from({ length: n }, () => ({ category: 'UI', description: 'd' })),
      ),
    ).toBe(ok),
  );
});

describe('the changelog tab', () => {
  it('refuses a blank-only change, keeps the blanks of a real one, and creates the entry', async () => {
    const { calls } = setup([]);
    fireEvent.click(screen.getByText('Add Entry'));
    const create = within(entryDialog()).getByRole('button', { name: 'Create Changelog' }) as HTMLButtonElement;
    fireEvent.change(within(entryDialog()).getByPlaceholderText('e.g., 1.2.3'), { target: { value: '2.2' } });
    expect(create.disabled).toBe(true);
    fireEvent.click(within(entryDialog()).getByText('Add First Change'));
    fireEvent.click(within(changeDialog()).getByRole('button', { name: /Security/ }));
    fireEvent.change(within(changeDialog()).getByPlaceholderText('Describe the change...'), { target: { value: '   ' } });
    expect(addChangeButton().disabled).toBe(true);
    fireEvent.click(addChangeButton());
    expect(screen.getByTestId('change-dialog')).toBeTruthy();
    fireEvent.change(within(changeDialog()).getByPlaceholderText('Describe the change...'), { target: { value: '  Fixed <b>login</b>  ' } });
    fireEvent.click(addChangeButton());
    expect(screen.queryByTestId('change-dialog')).toBeNull();
    fireEvent.click(within(entryDialog()).getByRole('button', { name: 'Hotfix' }));
    fireEvent.click(within(entryDialog()).getByRole('button', { name: 'Critical' }));
    expect(create.disabled).toBe(false);
    fireEvent.click(create);
    await waitFor(() => expect(screen.queryByTestId('entry-dialog')).toBeNull());
    expect(calls.create[0][0]).toEqual({
      version: '2.2',
      title: 'Version 2.2',
      description: 'hotfix release',
      type: 'hotfix',
      priority: 'critical',
      changes: [{ category: 'Security', description: '  Fixed <b>login</b>  ' }],
    });
    const card = await screen.findByTestId('changelog-card');
    // Backend text stays text.
    expect(within(card).getByText(/Fixed <b>login<\/b>/)).toBeTruthy();
    expect(card.querySelector('b')).toBeNull();
  });

  it('an entry without changes opens with an empty table and cannot be saved until one is added', async () => {
    const { calls } = setup([entry({ id: 4, changes: undefined as never, type: 'festival', priority: 'urgent' })]);
    const card = screen.getByTestId('changelog-card');
    // Unknown type and priority show in orange and green.
    expect(within(card).getByText('festival').className).toContain('orange');
    expect(within(card).getByText('urgent').className).toContain('green');
    fireEvent.click(within(card).getByLabelText('Edit entry'));
    expect(within(entryDialog()).getByText('Create Changelog Entry')).toBeTruthy();
    expect(within(entryDialog()).getByText('No changes added yet')).toBeTruthy();
    const save = within(entryDialog()).getByRole('button', { name: 'Save Changes' }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.click(within(entryDialog()).getByText('Add First Change'));
    fireEvent.click(within(changeDialog()).getByRole('button', { name: /Content/ }));
    fireEvent.change(within(changeDialog()).getByPlaceholderText('Describe the change...'), { target: { value: 'New zone' } });
    fireEvent.click(addChangeButton());
    fireEvent.click(save);
    await waitFor(() => expect(screen.queryByTestId('entry-dialog')).toBeNull());
    expect(calls.update[0]).toEqual([4, expect.objectContaining({ version: '2.1', changes: [{ category: 'Content', description: 'New zone' }] })]);
  });

  it('shows plain-text changes and changes without a category; a failed update says so and keeps the dialog', async () => {
    const { notices, client } = setup([entry({ changes: ['Plain line', { category: '', description: 'No category' }] })]);
    const lines = screen.getAllByTestId('changelog-change').map((l) => l.textContent);
    expect(lines).toEqual(['•Plain line', '•General: No category']);
    (client.updateChangelogEntry as ReturnType<typeof vi.fn>).mockRejectedValueOnce(new Error('HTTP 500'));
    fireEvent.click(screen.getByLabelText('Edit entry'));
    fireEvent.click(within(entryDialog()).getByRole('button', { name: 'Save Changes' }));
    await waitFor(() => expect(notices).toEqual([['error', 'Failed to update changelog entry: HTTP 500']]));
    expect(screen.getByTestId('entry-dialog')).toBeTruthy();
  });

  it('deletes an entry after the question naming its title', async () => {
    const { calls } = setup([entry({ id: 3, title: 'Version <i>3</i>' })]);
    fireEvent.click(screen.getByLabelText('Delete entry'));
    const dialog = screen.getByTestId('delete-entry-dialog');
    expect(within(dialog).getByText('Delete Changelog Entry')).toBeTruthy();
    expect(within(dialog).getByText('Version <i>3</i>').tagName).toBe('STRONG');
    fireEvent.click(within(dialog).getByText('Delete'));
    await waitFor(() => expect(screen.queryByTestId('changelog-card')).toBeNull());
    expect(calls.delete).toEqual([[3]]);
  });
});
