// The GM Tasks tab: the game-master tools, searchable and filtered by
// category, each run through a small form as one GM command.
import { useState, type FormEvent } from 'react';
import { Search } from 'lucide-react';
import { adminRestClient, type AdminRestClient } from './adminClient';
import { Chip, Dialog, field, primary, secondary } from './adminUi';
import { PlayerAutocomplete } from './PlayerAutocomplete';
import { failureText } from './format';
import { log } from '../lib/log';

export type GmCategory = 'player' | 'communication' | 'moderation' | 'utility';

export interface GmTool {
  id: string;
  name: string;
  description: string;
  category: GmCategory;
  icon: string;
  color: string;
  requiresTarget: boolean;
  keywords: string[];
  /** The GM command it sends and the argument keys it may carry. */
  command: string;
  args: string[];
}

export const GM_TOOLS: GmTool[] = [
  {
    id: 'announce',
    name: 'Announce',
    description: 'Send a server-wide announcement',
    category: 'communication',
    icon: '📢',
    color: 'blue',
    requiresTarget: false,
    keywords: ['announce', 'broadcast', 'server', 'message', 'global'],
    command: 'announce',
    args: ['message'],
  },
  {
    id: 'kick',
    name: 'Kick Player',
    description: 'Kick a player from the server',
    category: 'moderation',
    icon: '👢',
    color: 'orange',
    requiresTarget: true,
    keywords: ['kick', 'disconnect', 'remove', 'player'],
    command: 'kick',
    args: ['playerName', 'reason'],
  },
  {
    id: 'ban',
    name: 'Ban Player',
    description: 'Ban a player from the server',
    category: 'moderation',
    icon: '🚫',
    color: 'red',
    requiresTarget: true,
    keywords: ['ban', 'block', 'prohibit', 'restrict'],
    command: 'ban',
    args: ['playerName', 'reason', 'duration'],
  },
  {
    id: 'unban',
    name: 'Unban Player',
    description: "Remove a player's ban",
    category: 'moderation',
    icon: '✅',
    color: 'green',
    requiresTarget: false,
    keywords: ['unban', 'allow', 'restore', 'access'],
    command: 'unban',
    args: ['playerName'],
  },
  {
    id: 'send-mail',
    name: 'Send Mail',
    description: 'Send mail to a player',
    category: 'player',
    icon: '📮',
    color: 'purple',
    requiresTarget: true,
    keywords: ['mail', 'send', 'message', 'inbox'],
    command: 'send_mail',
    args: ['playerName', 'subject', 'body'],
  },
  {
    id: 'teleport',
    name: 'Teleport Player',
    description: 'Teleport a player to a location',
    category: 'player',
    icon: '📍',
    color: 'teal',
    requiresTarget: true,
    keywords: ['teleport', 'move', 'location', 'position', 'tp'],
    command: 'teleport',
    args: ['playerName', 'location'],
  },
  {
    id: 'add-item',
    name: 'Add Item',
    description: "Add an item to a player's inventory",
    category: 'player',
    icon: '🎁',
    color: 'yellow',
    requiresTarget: true,
    keywords: ['item', 'add', 'give', 'inventory', 'gear'],
    command: 'add_item',
    args: ['playerName', 'itemId', 'quantity'],
  },
];

export const GM_CATEGORIES: { key: GmCategory; name: string; icon: string }[] = [
  { key: 'player', name: 'Player Management', icon: '👤' },
  { key: 'communication', name: 'Communication', icon: '💬' },
  { key: 'moderation', name: 'Moderation', icon: '🛡️' },
  { key: 'utility', name: 'Utility', icon: '🔧' },
];

const TILE: Record<string, string> = {
  blue: 'bg-blue-500/20',
  orange: 'bg-orange-500/20',
  red: 'bg-red-500/20',
  green: 'bg-green-500/20',
  purple: 'bg-purple-500/20',
  teal: 'bg-teal-500/20',
  yellow: 'bg-yellow-500/20',
};

/** The tools a search text and a category filter keep, in table order. */
export function filterTools(search: string, category: GmCategory | 'all', tools: GmTool[] = GM_TOOLS): GmTool[] {
  const q = search.toLowerCase();
  return tools.filter(
    (t) =>
      (q === '' || t.name.toLowerCase().includes(q) || t.description.toLowerCase().includes(q) || t.keywords.some((k) => k.toLowerCase().includes(q))) &&
      (category === 'all' || t.category === category),
  );
}

/** The arguments of a tool's command: the values as entered, a field never touched left out. */
export function gmArgs(tool: GmTool, values: Record<string, string>): Record<string, string> {
  const args: Record<string, string> = {};
  for (const k of tool.args) if (Object.prototype.hasOwnProperty.call(values, k)) args[k] = values[k];
  return args;
}

const ONLINE_ONLY = new Set(['kick', 'teleport', 'add-item']);

export function GmTasks({ client = adminRestClient }: { client?: Pick<AdminRestClient, 'executeGmCommand' | 'getOnlinePlayers' | 'searchPlayers'> }) {
  const [search, setSearch] = useState('');
  const [category, setCategory] = useState<GmCategory | 'all'>('all');
  const [selected, setSelected] = useState<GmTool | null>(null);
  const [open, setOpen] = useState(false);
  const [values, setValues] = useState<Record<string, string>>({});
  const [executing, setExecuting] = useState(false);
  // What the last try of the open dialog's command was refused with, shown in the dialog.
  const [refused, setRefused] = useState<string | null>(null);

  const tools = filterTools(search, category);
  const set = (k: string) => (v: string) => setValues((old) => ({ ...old, [k]: v }));
  const close = () => setOpen(false);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!selected) return;
    setExecuting(true);
    setRefused(null);
    try {
      await client.executeGmCommand(selected.command, gmArgs(selected, values));
      setOpen(false);
      setValues({});
      setSelected(null);
    } catch (error) {
      log.error('Error executing GM command:', error);
      setRefused(failureText(`${selected.name} failed`, error));
    } finally {
      setExecuting(false);
    }
  };

  const text = (k: string, label: string, placeholder: string, required = true, rows = 0) => (
    <label className="block space-y-1 text-sm text-foreground">
      <span>{label}</span>
      {rows > 0 ? (
        <textarea
          className={field}
          rows={rows}
          placeholder={placeholder}
          required={required}
          value={values[k] ?? ''}
          onChange={(e) => set(k)(e.target.value)}
          name={k}
        />
      ) : (
        <input className={field} placeholder={placeholder} required={required} value={values[k] ?? ''} onChange={(e) => set(k)(e.target.value)} name={k} />
      )}
    </label>
  );

  return (
    <div className="space-y-5" data-testid="gm-tasks">
      <div>
        <h2 className="text-2xl font-bold text-foreground">GM Tasks</h2>
        <p className="text-sm text-muted-foreground">Manage players and server operations</p>
      </div>
      <div className="relative max-w-md">
        <Search className="pointer-events-none absolute left-3 top-1/2 h-4 w-4 -translate-y-1/2 text-muted-foreground" />
        <input className={`${field} pl-9`} placeholder="Search GM tools..." value={search} onChange={(e) => setSearch(e.target.value)} />
      </div>
      <div className="flex flex-wrap gap-2">
        {[{ key: 'all' as const, name: 'All Tools', icon: '🔧' }, ...GM_CATEGORIES].map((c) => (
          <button
            key={c.key}
            type="button"
            aria-pressed={category === c.key}
            onClick={() => setCategory(c.key)}
            className={`rounded-md px-3 py-1.5 text-sm ${category === c.key ? 'bg-primary text-primary-foreground' : 'border border-border/40 text-muted-foreground hover:bg-muted/40'}`}
          >
            <span className="mr-1">{c.icon}</span>
            {c.name}
          </button>
        ))}
      </div>
      <div className="grid grid-cols-2 gap-3 lg:grid-cols-3">
        {tools.map((t) => (
          <button
            key={t.id}
            type="button"
            data-testid="gm-tool"
            data-tool={t.id}
            onClick={() => {
              setSelected(t);
              setValues({});
              setRefused(null);
              setOpen(true);
            }}
            className="glass flex items-start gap-3 rounded-lg border border-border/20 p-4 text-left hover:border-primary/50"
          >
            <span className={`flex h-10 w-10 shrink-0 items-center justify-center rounded-lg text-xl ${TILE[t.color]}`}>{t.icon}</span>
            <span className="min-w-0 space-y-1">
              <span className="block font-semibold text-foreground">{t.name}</span>
              <span className="block text-xs text-muted-foreground">{t.description}</span>
              <span className="flex flex-wrap gap-1">
                <Chip color="gray">{GM_CATEGORIES.find((c) => c.key === t.category)?.name}</Chip>
                {t.requiresTarget && <Chip color="orange">Requires Target</Chip>}
              </span>
            </span>
          </button>
        ))}
      </div>

      <Dialog open={open} title={selected?.name ?? 'GM Tool'} onClose={close} testId="gm-dialog">
        {selected && (
          <form className="space-y-4" onSubmit={submit}>
            <div className="flex items-center gap-3">
              <span className={`flex h-10 w-10 items-center justify-center rounded-lg text-xl ${TILE[selected.color]}`}>{selected.icon}</span>
              <div>
                <div className="font-semibold text-foreground">{selected.name}</div>
                <div className="text-xs text-muted-foreground">{selected.description}</div>
              </div>
            </div>
            {selected.id === 'announce' && text('message', 'Announcement Message', 'Enter your announcement message...', true, 3)}
            {selected.requiresTarget && (
              <div className="space-y-1 text-sm text-foreground">
                <span>Target Player</span>
                <PlayerAutocomplete
                  value={values.playerName ?? ''}
                  onChange={set('playerName')}
                  placeholder="Enter player name..."
                  showOnlineOnly={ONLINE_ONLY.has(selected.id)}
                  client={client}
                />
              </div>
            )}
            {selected.id === 'kick' && text('reason', 'Reason (Optional)', 'Enter kick reason...', false)}
            {selected.id === 'ban' && (
              <>
                {text('reason', 'Reason', 'Enter ban reason...')}
                {text('duration', 'Duration', 'e.g., 24h, 7d, permanent')}
              </>
            )}
            {selected.id === 'unban' && text('playerName', 'Player Name', 'Enter player name to unban...')}
            {selected.id === 'send-mail' && (
              <>
                {text('subject', 'Subject', 'Enter mail subject...')}
                {text('body', 'Message', 'Enter mail message...', true, 4)}
              </>
            )}
            {selected.id === 'teleport' && text('location', 'Location', 'Enter coordinates or location name...')}
            {selected.id === 'add-item' && (
              <>
                <label className="block space-y-1 text-sm text-foreground">
                  <span>Item ID</span>
                  <input
                    className={field}
                    type="number"
                    placeholder="Enter item ID..."
                    required
                    value={values.itemId ?? ''}
                    onChange={(e) => set('itemId')(e.target.value)}
                    name="itemId"
                  />
                </label>
                <label className="block space-y-1 text-sm text-foreground">
                  <span>Quantity</span>
                  <input
                    className={field}
                    type="number"
                    min={1}
                    placeholder="Enter quantity..."
                    required
                    value={values.quantity ?? '1'}
                    onChange={(e) => set('quantity')(e.target.value)}
                    name="quantity"
                  />
                </label>
              </>
            )}
            {refused && (
              <p role="alert" data-testid="gm-error" className="break-words rounded-md border border-red-500/40 bg-red-950/60 px-3 py-2 text-sm text-red-300">
                {refused}
              </p>
            )}
            <div className="flex justify-end gap-2">
              <button type="button" className={secondary} onClick={close} disabled={executing}>
                Cancel
              </button>
              <button type="submit" className={primary} disabled={executing}>
                {executing ? 'Executing...' : 'Execute'}
              </button>
            </div>
          </form>
        )}
      </Dialog>
    </div>
  );
}
