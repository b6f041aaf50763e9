// A player-name field that lists matching characters as the administrator
// types: the online characters narrowed by the text, or (search mode) the
// backend's name search once two characters are typed.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { createPortal } from 'react-dom';
import { Loader2 } from 'lucide-react';
import { adminRestClient, type AdminRestClient, type Player } from './adminClient';
import { field } from './adminUi';
import { failureText } from './format';
import { log } from '../lib/log';

/** Display name and text colour of each class id; any other id is "Unknown". */
export const PLAYER_CLASSES: Record<number, { name: string; color: string }> = {
  1: { name: 'Warrior', color: '#C69B6D' },
  2: { name: 'Paladin', color: '#F48CBA' },
  3: { name: 'Hunter', color: '#AAD372' },
  4: { name: 'Rogue', color: '#FFF468' },
  5: { name: 'Priest', color: '#F0F0F0' },
  6: { name: 'Death Knight', color: '#E0304A' },
  7: { name: 'Shaman', color: '#2F8CFF' },
  8: { name: 'Mage', color: '#3FC7EB' },
  9: { name: 'Warlock', color: '#8788EE' },
  10: { name: 'Monk', color: '#00FF98' },
  11: { name: 'Druid', color: '#FF7C0A' },
  12: { name: 'Demon Hunter', color: '#B45AE0' },
};

export const classOf = (id: number) => (Object.prototype.hasOwnProperty.call(PLAYER_CLASSES, id) ? PLAYER_CLASSES[id] : null);

/** The highlight after Down or Up over `count` players, wrapping at both ends. */
export function moveHighlight(index: number, count: number, key: 'ArrowDown' | 'ArrowUp'): number {
  if (count <= 0) return -1;
  if (key === 'ArrowDown') return index + 1 >= count ? 0 : index + 1;
  return index <= 0 ? count - 1 : index - 1;
}

export interface PlayerAutocompleteProps {
  value: string;
  onChange(name: string): void;
  placeholder?: string;
  className?: string;
  showOnlineOnly?: boolean;
  onSelect?(player: Player): void;
  client?: Pick<AdminRestClient, 'getOnlinePlayers' | 'searchPlayers'>;
}

export function PlayerAutocomplete({
  value,
  onChange,
  placeholder = 'Enter player name...',
  className = '',
  showOnlineOnly = false,
  onSelect,
  client = adminRestClient,
}: PlayerAutocompleteProps) {
  const [open, setOpen] = useState(false);
  const [players, setPlayers] = useState<Player[]>([]);
  const [loading, setLoading] = useState(false);
  // Why the last load failed, shown in the list in place of the players.
  const [loadError, setLoadError] = useState<string | null>(null);
  const [text, setText] = useState(value);
  const [highlight, setHighlight] = useState(-1);
  const [position, setPosition] = useState<{ top: number; left: number; width: number } | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  // Only the latest request fills the list: an older, slower reply is dropped.
  const latest = useRef(0);

  const load = useCallback(async (what: () => Promise<Player[]>, failure: string) => {
    const seq = ++latest.current;
    setLoading(true);
    try {
      const found = await what();
      if (seq === latest.current) {
        setPlayers(found ?? []);
        setLoadError(null);
      }
    } catch (error) {
      log.error(failure, error);
      if (seq === latest.current) setLoadError(failureText(failure.replace(/:$/, ''), error));
    } finally {
      if (seq === latest.current) setLoading(false);
    }
  }, []);
  // The online list as loaded, narrowed by whatever was typed while it loaded.
  const typed = useRef(value);
  const loadOnline = useCallback(
    () =>
      load(async () => {
        const all = (await client.getOnlinePlayers()) ?? [];
        const needle = typed.current.toLowerCase();
        return needle ? all.filter((p) => p.name.toLowerCase().includes(needle)) : all;
      }, 'Failed to load online players:'),
    [client, load],
  );

  useEffect(() => {
    if (showOnlineOnly) void loadOnline();
    input.current?.focus();
  }, [showOnlineOnly, loadOnline]);

  useEffect(() => {
    if (open) input.current?.focus();
  }, [open]);

  // The list sits in a layer over the page, 4 pixels below the field.
  useLayoutEffect(() => {
    if (!open || !input.current) return;
    const place = () => {
      const r = input.current!.getBoundingClientRect();
      setPosition({ top: r.bottom + 4, left: r.left, width: r.width });
    };
    place();
    window.addEventListener('resize', place);
    window.addEventListener('scroll', place, true);
    return () => {
      window.removeEventListener('resize', place);
      window.removeEventListener('scroll', place, true);
    };
  }, [open]);

  // A press outside the field and its list closes the list.
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (box.current?.contains(t) || list.current?.contains(t)) return;
      setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open]);

  const type = (next: string) => {
    setText(next);
    typed.current = next;
    onChange(next);
    setHighlight(-1);
    if (showOnlineOnly) {
      if (next === '') void loadOnline();
      else {
        const needle = next.toLowerCase();
        setPlayers((current) => current.filter((p) => p.name.toLowerCase().includes(needle)));
      }
    } else if (next.length < 2) {
      latest.current++;
      setLoading(false);
      setPlayers([]);
      setLoadError(null);
    } else {
      void load(() => client.searchPlayers(next), 'Failed to search players:');
    }
    setOpen(true);
  };

  const select = (p: Player) => {
    setText(p.name);
    typed.current = p.name;
    onChange(p.name);
    setOpen(false);
    onSelect?.(p);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (!open || players.length === 0) return;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      setHighlight((h) => moveHighlight(h, players.length, e.key as 'ArrowDown' | 'ArrowUp'));
    } else if (e.key === 'Enter' && highlight >= 0 && highlight < players.length) {
      e.preventDefault();
      select(players[highlight]);
    }
  };

  const showList = open && (loading || loadError !== null || players.length > 0 || text !== '');

  return (
    <div ref={box} className={`relative ${className}`}>
      <input
        ref={input}
        className={field}
        value={text}
        placeholder={placeholder}
        onChange={(e) => type(e.target.value)}
        onFocus={() => setOpen(true)}
        onKeyDown={onKeyDown}
        autoComplete="off"
        role="combobox"
        aria-expanded={showList}
        aria-autocomplete="list"
        data-testid="player-autocomplete"
      />
      {showList &&
        position &&
        createPortal(
          <div
            ref={list}
            role="listbox"
            data-testid="player-list"
            className="fixed z-[9600] max-h-60 overflow-y-auto rounded-md border border-border/30 bg-popover py-1 text-popover-foreground shadow-2xl"
            style={{ top: position.top, left: position.left, width: position.width }}
          >
            {loading ? (
              <div className="flex items-center gap-2 px-3 py-2 text-sm text-muted-foreground">
                <Loader2 className="h-4 w-4 animate-spin" /> Loading...
              </div>
            ) : loadError ? (
              <div role="alert" data-testid="player-list-error" className="break-words px-3 py-2 text-sm text-red-300">
                {loadError}
              </div>
            ) : players.length > 0 ? (
              players.map((p, i) => {
                const cls = classOf(p.class);
                return (
                  <div
                    key={String(p.guid)}
                    role="option"
                    aria-selected={i === highlight}
                    data-testid="player-option"
                    onMouseDown={(e) => e.preventDefault()}
                    onClick={() => select(p)}
                    className={`flex cursor-pointer items-center justify-between gap-2 px-3 py-1.5 text-sm ${i === highlight ? 'bg-primary/25' : 'hover:bg-muted/40'} ${p.online ? '' : 'opacity-50'}`}
                  >
                    <span className="truncate font-medium" style={cls ? { color: cls.color } : undefined}>
                      <span className={cls ? '' : 'text-muted-foreground'}>{p.name}</span>
                    </span>
                    <span className="flex shrink-0 items-center gap-2 text-xs text-muted-foreground">
                      {cls ? cls.name : 'Unknown'} {p.level}
                      {p.online && <span className="h-2 w-2 rounded-full bg-green-500" aria-label="online" />}
                    </span>
                  </div>
                );
              })
            ) : (
              <div className="px-3 py-2 text-sm text-muted-foreground">No players found</div>
            )}
          </div>,
          document.body,
        )}
    </div>
  );
}
