// The Changelog tab: the backend's changelog entries (from which it writes
// changelog.json), with create, edit and delete.
import { useCallback, useState } from 'react';
import { Bug, FileText, Gauge, Layout, Package, Pencil, Plus, Shield, Trash2, Wrench, X } from 'lucide-react';
import type { ChangeItem, ChangelogEntry, ChangelogEntryBody } from './adminClient';
import type { AdminTabContext } from './AdminTabContext';
import { Chip, DeleteConfirm, Dialog, ListLoadFailure, field, iconBtn, lookup, primary, secondary } from './adminUi';
import { failureText } from './format';
import { log } from '../lib/log';

export const ENTRY_TYPES = [
  { value: 'update', label: 'Update', color: 'purple' },
  { value: 'hotfix', label: 'Hotfix', color: 'blue' },
  { value: 'maintenance', label: 'Maintenance', color: 'gray' },
  { value: 'event', label: 'Event', color: 'orange' },
];
export const PRIORITIES = [
  { value: 'low', label: 'Low', color: 'green' },
  { value: 'medium', label: 'Medium', color: 'yellow' },
  { value: 'high', label: 'High', color: 'orange' },
  { value: 'critical', label: 'Critical', color: 'red' },
];
export const CHANGE_CATEGORIES = [
  { value: 'General', color: 'blue', icon: FileText },
  { value: 'UI', color: 'purple', icon: Layout },
  { value: 'Performance', color: 'green', icon: Gauge },
  { value: 'Security', color: 'red', icon: Shield },
  { value: 'Stability', color: 'orange', icon: Bug },
  { value: 'Content', color: 'yellow', icon: Package },
];

const TYPE_COLOR = Object.fromEntries(ENTRY_TYPES.map((t) => [t.value, t.color]));
const PRIORITY_COLOR = Object.fromEntries(PRIORITIES.map((p) => [p.value, p.color]));
const CATEGORY_COLOR = Object.fromEntries(CHANGE_CATEGORIES.map((c) => [c.value, c.color]));

const SELECTED: Record<string, string> = {
  purple: 'border-purple-500 bg-purple-500/25 text-purple-200',
  blue: 'border-blue-500 bg-blue-500/25 text-blue-200',
  gray: 'border-gray-400 bg-gray-500/25 text-gray-100',
  orange: 'border-orange-500 bg-orange-500/25 text-orange-200',
  green: 'border-green-500 bg-green-500/25 text-green-200',
  yellow: 'border-yellow-500 bg-yellow-500/25 text-yellow-100',
  red: 'border-red-500 bg-red-500/25 text-red-200',
};

export const INITIAL_FORM = { version: '', type: 'update', priority: 'medium' };
const EMPTY_DRAFT: ChangeItem = { category: '', description: '' };

/** Whether a drafted change may be added: a category and a description that is not only blanks. */
export const canAddChange = (draft: ChangeItem) => draft.category !== '' && draft.description.trim() !== '';

/** Whether an entry may be saved: a version that is not blank and at least one change. */
export const canSaveEntry = (version: string, changes: ChangeItem[]) => version.trim() !== '' && changes.length > 0;

/** The request body of an entry as the form holds it. */
export function entryBody(form: typeof INITIAL_FORM, changes: ChangeItem[]): ChangelogEntryBody {
  return {
    version: form.version,
    title: `Version ${form.version}`,
    description: `${form.type} release`,
    type: form.type,
    priority: form.priority,
    changes,
  };
}

/** The entry's changes as editable pairs (plain-text changes become General ones). */
const editablePairs = (entry: ChangelogEntry): ChangeItem[] =>
  Array.isArray(entry.changes)
    ? entry.changes.map((c) =>
        typeof c === 'string' ? { category: 'General', description: c } : { category: c?.category || 'General', description: String(c?.description ?? '') },
      )
    : [];

function Choice<T extends { value: string; label?: string; color: string }>({
  options,
  value,
  onChange,
  name,
}: {
  options: T[];
  value: string;
  onChange(v: string): void;
  name: string;
}) {
  return (
    <div className="flex flex-wrap gap-2" role="group" aria-label={name}>
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          aria-pressed={value === o.value}
          onClick={() => onChange(o.value)}
          className={`rounded-md border px-3 py-1.5 text-sm ${value === o.value ? SELECTED[o.color] : 'border-border/40 text-muted-foreground hover:bg-muted/40'}`}
        >
          {o.label ?? o.value}
        </button>
      ))}
    </div>
  );
}

export function ChangelogTab({ ctx }: { ctx: AdminTabContext }) {
  const { client, changelogEntries, showNotice, loadErrors, reloadList } = ctx;
  // The shell shows no alert box for the page, so these failures are error notices.
  const alert = (message: string) => showNotice('error', message);
  const [entryForm, setEntryForm] = useState(INITIAL_FORM);
  const [changeDraft, setChangeDraft] = useState<ChangeItem>(EMPTY_DRAFT);
  const [changes, setChanges] = useState<ChangeItem[]>([]);
  const [editingEntry, setEditingEntry] = useState<ChangelogEntry | null>(null);
  const [entryToDelete, setEntryToDelete] = useState<ChangelogEntry | null>(null);
  const [entryOpen, setEntryOpen] = useState(false);
  const [changeOpen, setChangeOpen] = useState(false);

  // A failure shows where the entries would be, with a way to try again.
  const reloadChangelog = useCallback(() => reloadList('changelog'), [reloadList]);

  const reset = () => {
    setEntryForm(INITIAL_FORM);
    setChanges([]);
  };

  const openCreate = () => {
    setEditingEntry(null);
    reset();
    setEntryOpen(true);
  };
  const openEdit = (entry: ChangelogEntry) => {
    setEditingEntry(entry);
    setEntryForm({ version: entry.version ?? '', type: entry.type ?? 'update', priority: entry.priority ?? 'medium' });
    setChanges(editablePairs(entry));
    setEntryOpen(true);
  };

  const submit = async () => {
    if (!canSaveEntry(entryForm.version, changes)) return;
    const body = entryBody(entryForm, changes);
    if (editingEntry) {
      try {
        await client.updateChangelogEntry(editingEntry.id, body);
        setEntryOpen(false);
        setEditingEntry(null);
        reset();
        await reloadChangelog();
      } catch (error) {
        log.error('Failed to update changelog entry:', error);
        alert(failureText('Failed to update changelog entry', error));
      }
    } else {
      try {
        await client.createChangelogEntry(body);
        reset();
        setEntryOpen(false);
        await reloadChangelog();
      } catch (error) {
        log.error('Failed to create changelog entry:', error);
        alert(failureText('Failed to create changelog entry', error));
      }
    }
  };

  const addChange = () => {
    if (!canAddChange(changeDraft)) return;
    setChanges((list) => [...list, { category: changeDraft.category, description: changeDraft.description }]);
    setChangeDraft(EMPTY_DRAFT);
    setChangeOpen(false);
  };

  const remove = async (entry: ChangelogEntry) => {
    try {
      await client.deleteChangelogEntry(entry.id);
      setEntryToDelete(null);
      await reloadChangelog();
    } catch (error) {
      log.error('Failed to delete changelog entry:', error);
      alert(failureText('Failed to delete changelog entry', error));
    }
  };

  return (
    <div className="space-y-4" data-testid="changelog-tab">
      <div className="flex items-center justify-between">
        <h2 className="text-2xl font-bold text-foreground">Changelog Management</h2>
        <button type="button" className={primary} onClick={openCreate}>
          <Plus className="h-4 w-4" /> Add Entry
        </button>
      </div>
      {loadErrors.changelog !== undefined ? (
        <ListLoadFailure what="changelog entries" message={loadErrors.changelog} onRetry={reloadChangelog} testId="changelog" />
      ) : (
        <div className="grid gap-3">
          {changelogEntries.map((e) => (
            <div key={String(e.id)} className="glass rounded-lg border border-border/20 p-4" data-testid="changelog-card" data-entry-id={String(e.id)}>
              <div className="flex items-start justify-between gap-4">
                <div className="min-w-0 space-y-2">
                  <div className="flex flex-wrap items-center gap-2">
                    <span className="text-lg font-semibold text-foreground">{e.version}</span>
                    <Chip color={lookup(TYPE_COLOR, e.type) ?? 'orange'}>{e.type}</Chip>
                    <Chip color={lookup(PRIORITY_COLOR, e.priority) ?? 'green'}>{e.priority}</Chip>
                  </div>
                  {Array.isArray(e.changes) && (
                    <ul className="space-y-1 text-sm text-foreground">
                      {e.changes.map((c, i) => (
                        <li key={i} className="flex gap-2" data-testid="changelog-change">
                          <span className="text-muted-foreground">•</span>
                          {typeof c === 'string' ? (
                            <span>{c}</span>
                          ) : (
                            <span>
                              <strong>{c?.category || 'General'}:</strong> {String(c?.description ?? '')}
                            </span>
                          )}
                        </li>
                      ))}
                    </ul>
                  )}
                </div>
                <div className="flex shrink-0 gap-2">
                  <button type="button" className={iconBtn} title="Edit entry" aria-label="Edit entry" onClick={() => openEdit(e)}>
                    <Pencil className="h-4 w-4" />
                  </button>
                  <button type="button" className={iconBtn} title="Delete entry" aria-label="Delete entry" onClick={() => setEntryToDelete(e)}>
                    <Trash2 className="h-4 w-4" />
                  </button>
                </div>
              </div>
            </div>
          ))}
        </div>
      )}

      <Dialog open={entryOpen} wide title="Create Changelog Entry" onClose={() => setEntryOpen(false)} testId="entry-dialog">
        <div className="space-y-4 text-sm text-foreground">
          <label className="block space-y-1">
            <span>Version</span>
            <input
              className={field}
              required
              placeholder="e.g., 1.2.3"
              value={entryForm.version}
              onChange={(e) => setEntryForm((f) => ({ ...f, version: e.target.value }))}
              name="version"
            />
          </label>
          <div className="space-y-1">
            <span>Type</span>
            <Choice name="Type" options={ENTRY_TYPES} value={entryForm.type} onChange={(type) => setEntryForm((f) => ({ ...f, type }))} />
          </div>
          <div className="space-y-1">
            <span>Priority</span>
            <Choice name="Priority" options={PRIORITIES} value={entryForm.priority} onChange={(priority) => setEntryForm((f) => ({ ...f, priority }))} />
          </div>
          <div className="space-y-2">
            <div className="flex items-center justify-between">
              <span>Changes</span>
              <button type="button" className={secondary} onClick={() => setChangeOpen(true)}>
                <Plus className="h-4 w-4" /> Add Change
              </button>
            </div>
            {changes.length === 0 ? (
              <div className="flex flex-col items-center gap-2 rounded-md border border-dashed border-border/40 p-4 text-muted-foreground">
                <span>No changes added yet</span>
                <button type="button" className={secondary} onClick={() => setChangeOpen(true)}>
                  Add First Change
                </button>
              </div>
            ) : (
              <table className="w-full text-left" data-testid="changes-table">
                <thead className="text-xs uppercase text-muted-foreground">
                  <tr>
                    <th className="py-1 pr-2">Category</th>
                    <th className="py-1 pr-2">Description</th>
                    <th className="py-1">Actions</th>
                  </tr>
                </thead>
                <tbody>
                  {changes.map((c, i) => (
                    <tr key={i} className="border-t border-border/10" data-testid="change-row">
                      <td className="py-1.5 pr-2">
                        <Chip color={lookup(CATEGORY_COLOR, c.category) ?? 'blue'}>{c.category}</Chip>
                      </td>
                      <td className="whitespace-pre-wrap py-1.5 pr-2">{c.description}</td>
                      <td className="py-1.5">
                        <button
                          type="button"
                          className={iconBtn}
                          aria-label="Remove change"
                          title="Remove change"
                          onClick={() => setChanges((list) => list.filter((_, j) => j !== i))}
                        >
                          <X className="h-4 w-4" />
                        </button>
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
            )}
          </div>
          <div className="flex justify-end gap-2">
            <button
              type="button"
              className={secondary}
              onClick={() => {
                setEntryOpen(false);
                setEditingEntry(null);
              }}
            >
              Cancel
            </button>
            <button type="button" className={primary} disabled={!canSaveEntry(entryForm.version, changes)} onClick={submit}>
              {editingEntry ? 'Save Changes' : 'Create Changelog'}
            </button>
          </div>
        </div>
      </Dialog>

      <Dialog open={changeOpen} title="Add Change" onClose={() => setChangeOpen(false)} testId="change-dialog">
        <div className="space-y-4 text-sm text-foreground">
          <div className="space-y-1">
            <span>Category</span>
            <div className="grid grid-cols-3 gap-2" role="group" aria-label="Category">
              {CHANGE_CATEGORIES.map((c) => {
                const Icon = c.icon;
                return (
                  <button
                    key={c.value}
                    type="button"
                    aria-pressed={changeDraft.category === c.value}
                    onClick={() => setChangeDraft((d) => ({ ...d, category: c.value }))}
                    className={`flex items-center gap-2 rounded-md border px-3 py-2 ${changeDraft.category === c.value ? SELECTED[c.color] : 'border-border/40 text-muted-foreground hover:bg-muted/40'}`}
                  >
                    <Icon className="h-4 w-4" /> {c.value}
                  </button>
                );
              })}
            </div>
          </div>
          <label className="block space-y-1">
            <span>Description</span>
            <textarea
              className={field}
              rows={3}
              required
              placeholder="Describe the change..."
              value={changeDraft.description}
              onChange={(e) => setChangeDraft((d) => ({ ...d, description: e.target.value }))}
              name="changeDescription"
            />
          </label>
          <div className="flex justify-end gap-2">
            <button type="button" className={secondary} onClick={() => setChangeOpen(false)}>
              Cancel
            </button>
            <button type="button" className={primary} disabled={!canAddChange(changeDraft)} onClick={addChange}>
              <Wrench className="h-4 w-4" /> Add Change
            </button>
          </div>
        </div>
      </Dialog>

      <Dialog open={entryToDelete !== null} title="Delete Changelog Entry" onClose={() => setEntryToDelete(null)} testId="delete-entry-dialog">
        {entryToDelete && <DeleteConfirm name={entryToDelete.title} onCancel={() => setEntryToDelete(null)} onDelete={() => remove(entryToDelete)} />}
      </Dialog>
    </div>
  );
}
