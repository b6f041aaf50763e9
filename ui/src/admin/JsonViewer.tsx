// The JSON viewer of the manifest viewer: a tree of nodes, expanded to depth
// 2 at first. The tree is drawn as a flat list of fixed-height rows and only
// the rows inside the scrolled window are rendered, so a manifest of 100,000
// files opens at once. (A list of equal rows needs only the scroll offset to
// know which rows show; a windowing package would add nothing here.)
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Check, ChevronDown, ChevronRight, Copy } from 'lucide-react';
import { log } from '../lib/log';

export const ROW_HEIGHT = 22;
/** Rows drawn above and below the visible ones. */
const OVERSCAN = 20;
/** The viewport height used before the box has been measured (and in tests). */
const FALLBACK_HEIGHT = 480;

export interface JsonRow {
  /** Path of the node from the root, e.g. "$/files/Data\u0000a.MPQ". */
  id: string;
  depth: number;
  keyName?: string;
  value: unknown;
}

const isContainer = (v: unknown): v is Record<string, unknown> | unknown[] => v !== null && typeof v === 'object';

const childEntries = (v: Record<string, unknown> | unknown[]): [string, unknown][] =>
  Array.isArray(v) ? v.map((x, i) => [String(i), x]) : Object.keys(v).map((k) => [k, (v as Record<string, unknown>)[k]]);

/** Whether a node starts open: below depth 2 and not at the depth limit. */
const startsOpen = (depth: number) => depth < 2;

/**
 * The visible rows, in tree order: every node whose parents are all open.
 * `toggled` holds the ids whose state differs from their start state.
 */
export function visibleRows(data: unknown, maxDepth: number, toggled: ReadonlySet<string>): JsonRow[] {
  const rows: JsonRow[] = [];
  const walk = (value: unknown, depth: number, id: string, keyName?: string) => {
    rows.push({ id, depth, keyName, value });
    if (!isContainer(value) || depth >= maxDepth) return;
    const open = startsOpen(depth) !== toggled.has(id);
    if (!open) return;
    for (const [k, v] of childEntries(value)) walk(v, depth + 1, `${id}\u0000${k}`, Array.isArray(value) ? undefined : k);
  };
  walk(data, 0, '$');
  // Array elements show their index as "i:"; the walk keeps it in the id.
  return rows;
}

function copyText(value: unknown) {
  return navigator.clipboard.writeText(JSON.stringify(value, null, 2));
}

const indexOf = (row: JsonRow) => row.id.slice(row.id.lastIndexOf('\u0000') + 1);

function Primitive({ value }: { value: unknown }) {
  if (value === null) return <span className="text-muted-foreground">null</span>;
  if (typeof value === 'boolean') return <span className="text-purple-400">{value ? 'true' : 'false'}</span>;
  if (typeof value === 'number') return <span className="text-blue-400">{String(value)}</span>;
  if (typeof value === 'string') return <span className="text-green-400">&quot;{value}&quot;</span>;
  return <span>{String(value)}</span>;
}

export interface JsonTreeNodeProps {
  row: JsonRow;
  maxDepth: number;
  open: boolean;
  isArrayElement: boolean;
  copied: boolean;
  onToggle(id: string): void;
  onCopy(row: JsonRow): void;
}

/** One node's line: its key, its value or summary, its toggle and copy button. */
export function JsonTreeNode({ row, maxDepth, open, isArrayElement, copied, onToggle, onCopy }: JsonTreeNodeProps) {
  const { value, depth } = row;
  const container = isContainer(value);
  const empty = container && (Array.isArray(value) ? value.length === 0 : Object.keys(value).length === 0);
  const summary = !container
    ? null
    : Array.isArray(value)
      ? empty
        ? '[]'
        : `[${value.length} items]`
      : empty
        ? '{}'
        : `{${Object.keys(value).length} properties}`;
  const canToggle = container && !empty && depth < maxDepth;
  return (
    <div
      className="flex items-center gap-1 whitespace-nowrap font-mono text-xs"
      style={{ height: ROW_HEIGHT, paddingLeft: depth * 16 }}
      data-testid="json-row"
      data-depth={depth}
    >
      {canToggle ? (
        <button type="button" aria-label={open ? 'Collapse' : 'Expand'} onClick={() => onToggle(row.id)} className="text-muted-foreground">
          {open ? <ChevronDown className="h-3 w-3" /> : <ChevronRight className="h-3 w-3" />}
        </button>
      ) : (
        <span className="inline-block w-3" />
      )}
      {isArrayElement && <span className="text-muted-foreground">{indexOf(row)}:</span>}
      {row.keyName !== undefined && <span className="text-amber-300">&quot;{row.keyName}&quot;: </span>}
      {container ? <span className="text-muted-foreground">{summary}</span> : <Primitive value={value} />}
      {container && !empty && (
        <button type="button" aria-label="Copy" onClick={() => onCopy(row)} className="ml-1 text-muted-foreground hover:text-foreground">
          {copied ? <Check className="h-3 w-3 text-green-400" /> : <Copy className="h-3 w-3" />}
        </button>
      )}
    </div>
  );
}

export interface JsonViewerProps {
  data: unknown;
  maxDepth?: number;
}

export function JsonViewer({ data, maxDepth = 3 }: JsonViewerProps) {
  const [toggled, setToggled] = useState<ReadonlySet<string>>(() => new Set());
  const [copiedAll, setCopiedAll] = useState(false);
  const [copiedNodes, setCopiedNodes] = useState<ReadonlySet<string>>(() => new Set());
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(FALLBACK_HEIGHT);
  const box = useRef<HTMLDivElement>(null);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setHeight(el.clientHeight || FALLBACK_HEIGHT);
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  useEffect(() => () => timers.current.forEach(clearTimeout), []);

  const rows = useMemo(() => visibleRows(data, maxDepth, toggled), [data, maxDepth, toggled]);
  const parentIsArray = useCallback((row: JsonRow) => row.depth > 0 && row.keyName === undefined, []);

  const onToggle = useCallback((id: string) => {
    setToggled((t) => {
      const next = new Set(t);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  }, []);

  const later = (fn: () => void) => timers.current.push(setTimeout(fn, 2000));

  const onCopy = useCallback((row: JsonRow) => {
    copyText(row.value).then(
      () => {
        setCopiedNodes((s) => new Set(s).add(row.id));
        later(() =>
          setCopiedNodes((s) => {
            const next = new Set(s);
            next.delete(row.id);
            return next;
          }),
        );
      },
      (error) => log.error('Failed to copy to clipboard:', error),
    );
  }, []);

  const copyAll = () => {
    copyText(data).then(
      () => {
        setCopiedAll(true);
        later(() => setCopiedAll(false));
      },
      (error) => log.error('Failed to copy to clipboard:', error),
    );
  };

  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(rows.length, Math.ceil((scrollTop + height) / ROW_HEIGHT) + OVERSCAN);
  const shown = rows.slice(first, last);

  return (
    <div className="rounded-lg border border-border/20" data-testid="json-viewer">
      <div className="flex items-center justify-between border-b border-border/20 px-3 py-2">
        <span className="text-sm font-medium text-foreground">JSON Data</span>
        <button type="button" onClick={copyAll} className="rounded px-2 py-1 text-xs text-muted-foreground hover:text-foreground">
          {copiedAll ? 'Copied!' : 'Copy All'}
        </button>
      </div>
      <div
        ref={box}
        className="h-[55vh] overflow-auto px-2"
        onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
        data-testid="json-scroll"
        data-rows={rows.length}
      >
        <div style={{ height: rows.length * ROW_HEIGHT, position: 'relative' }}>
          <div style={{ position: 'absolute', top: first * ROW_HEIGHT, left: 0, right: 0 }}>
            {shown.map((row) => (
              <JsonTreeNode
                key={row.id}
                row={row}
                maxDepth={maxDepth}
                open={isContainer(row.value) && row.depth < maxDepth && startsOpen(row.depth) !== toggled.has(row.id)}
                isArrayElement={parentIsArray(row)}
                copied={copiedNodes.has(row.id)}
                onToggle={onToggle}
                onCopy={onCopy}
              />
            ))}
          </div>
        </div>
      </div>
    </div>
  );
}
