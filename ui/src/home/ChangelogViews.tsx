// The latest-changelog card of the home view and the complete changelog
// dialog. Every text of the document is drawn as text.
import { useEffect, useRef, useState, type ComponentType } from 'react';
import { AlertCircle, ChevronRight, Clock, Globe, Info, Package, Settings, Shield, Users } from 'lucide-react';
import { Badge, Button, Card, CardContent, CardHeader, CardTitle, Modal } from '../components/ui';
import { joinClasses } from '../lib/utils';
import { defaultSources, formatCardDate, formatLocalDate, loadChangelog, type ChangelogSources } from './changelog';
import type { ChangelogChange, ChangelogData, ChangelogEntry } from './types';

type Icon = ComponentType<{ className?: string }>;

const GOLD = 'text-[hsl(var(--vyr-gold))]';
const TYPE_STYLE: Readonly<Record<string, { icon: Icon; colour: string }>> = {
  update: { icon: Package, colour: GOLD },
  hotfix: { icon: AlertCircle, colour: 'text-[hsl(var(--status-warning))]' },
  maintenance: { icon: Settings, colour: 'text-muted-foreground' },
  event: { icon: Users, colour: 'text-[hsl(var(--status-online))]' },
};
const OTHER_TYPE = { icon: Info, colour: 'text-muted-foreground' };
const CATEGORY_ICON: Readonly<Record<string, Icon>> = {
  content: Package,
  balance: Shield,
  bugfix: AlertCircle,
  performance: Settings,
  event: Users,
  system: Globe,
};
const PRIORITY_COLOUR: Readonly<Record<string, string>> = {
  critical: 'bg-red-600 text-white',
  high: 'bg-orange-500 text-white',
  medium: 'bg-yellow-500 text-black',
};

const own = <T,>(table: Readonly<Record<string, T>>, key: unknown): T | undefined =>
  typeof key === 'string' && Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;

/** The entries of a document as delivered, or none when it holds no list. */
function entriesOf(data: ChangelogData | null): ChangelogEntry[] {
  return data && Array.isArray(data.entries) ? data.entries.filter((e) => e && typeof e === 'object') : [];
}
function changesOf(entry: ChangelogEntry): ChangelogChange[] {
  return Array.isArray(entry.changes) ? entry.changes.filter((c) => c && typeof c === 'object') : [];
}
const text = (v: unknown) => (v === undefined || v === null ? '' : String(v));

export interface LatestChangelogCardProps {
  onViewFullChangelog(): void;
  onChangelogDataChange(data: ChangelogData | null): void;
  /** Where the document comes from; the shell's by default. */
  sources?: ChangelogSources;
}

export function LatestChangelogCard({ onViewFullChangelog, onChangelogDataChange, sources }: LatestChangelogCardProps) {
  const [loading, setLoading] = useState(true);
  const [, setError] = useState<string | null>(null);
  const [data, setData] = useState<ChangelogData | null>(null);
  const started = useRef(false);
  const report = useRef(onChangelogDataChange);
  report.current = onChangelogDataChange;

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    setLoading(true);
    setError(null);
    void loadChangelog(sources ?? defaultSources()).then((outcome) => {
      setData(outcome.data);
      setError(outcome.error);
      setLoading(false);
    });
  }, [sources]);

  useEffect(() => report.current(data), [data]);

  const entries = entriesOf(data);
  return (
    <Card data-testid="changelog-card">
      <CardHeader className="pb-3">
        <div className="flex items-center justify-between">
          <CardTitle className="flex items-center gap-2 text-lg">
            <Clock className={joinClasses('h-5 w-5', GOLD)} />
            Latest Changelog
          </CardTitle>
          {loading ? (
            <div className="h-5 w-5 animate-spin rounded-full border-2 border-[hsl(var(--vyr-gold))] border-t-transparent" data-part="changelog-spinner" />
          ) : (
            data && (
              <span className="text-xs text-muted-foreground" data-part="changelog-updated">
                Updated {formatCardDate(text(data.lastUpdated))}
              </span>
            )
          )}
        </div>
      </CardHeader>
      {!loading && (
        <CardContent className="space-y-4">
          {entries.length === 0 ? (
            <p className="text-sm text-muted-foreground">No changelog entries available</p>
          ) : (
            <>
              {entries.slice(0, 3).map((entry, i) => (
                <CardEntry key={text(entry.id) || i} entry={entry} />
              ))}
              {entries.length > 3 && (
                <Button variant="ghost" className="w-full justify-center" onClick={onViewFullChangelog}>
                  View Full Changelog
                  <ChevronRight className="ml-1 h-4 w-4" />
                </Button>
              )}
            </>
          )}
        </CardContent>
      )}
    </Card>
  );
}

function CardEntry({ entry }: { entry: ChangelogEntry }) {
  const style = own(TYPE_STYLE, entry.type) ?? OTHER_TYPE;
  const TypeIcon = style.icon;
  const changes = changesOf(entry);
  return (
    <div className="border-l-2 border-[hsl(var(--vyr-gold))] pl-4" data-part="changelog-entry" data-type={text(entry.type)}>
      <div className="flex items-center justify-between gap-2">
        <div className="flex min-w-0 items-center gap-2">
          <TypeIcon className={joinClasses('h-4 w-4 shrink-0', style.colour)} data-part="type-icon" />
          <span className="truncate font-medium text-foreground">{text(entry.title)}</span>
          <Badge variant="outline" className="text-[10px]">
            v{text(entry.version)}
          </Badge>
        </div>
        <span className="shrink-0 text-xs text-muted-foreground">{formatCardDate(text(entry.date))}</span>
      </div>
      <p className="mt-1 text-sm text-muted-foreground">{text(entry.description)}</p>
      <ul className="mt-2 space-y-1">
        {changes.slice(0, 3).map((c, i) => {
          const CategoryIcon = own(CATEGORY_ICON, c.category) ?? Info;
          return (
            <li key={i} className="flex items-start gap-2 text-xs text-muted-foreground" data-part="change" data-category={text(c.category)}>
              <CategoryIcon className="mt-0.5 h-3 w-3 shrink-0" />
              <span>{text(c.description)}</span>
            </li>
          );
        })}
      </ul>
      {changes.length > 3 && <p className="mt-1 text-xs italic text-muted-foreground">+{changes.length - 3} more changes...</p>}
    </div>
  );
}

export interface FullChangelogViewProps {
  isOpen: boolean;
  onClose(): void;
  data: ChangelogData | null;
}

export function FullChangelogView({ isOpen, onClose, data }: FullChangelogViewProps) {
  const entries = entriesOf(data);
  return (
    <Modal isOpen={isOpen} onClose={onClose} title="Complete Changelog" size="xl">
      <div className="space-y-6 p-6" data-testid="full-changelog">
        {entries.length === 0 ? (
          <div className="flex flex-col items-center gap-3 py-12 text-muted-foreground">
            <Clock className="h-12 w-12" />
            <p>No changelog entries available</p>
          </div>
        ) : (
          entries.map((entry, i) => (
            <section key={text(entry.id) || i} className="space-y-3 border-b border-border/20 pb-6 last:border-0" data-part="full-entry">
              <div className="flex flex-wrap items-center gap-2">
                <Package className={joinClasses('h-5 w-5', GOLD)} />
                <h3 className="text-lg font-semibold text-foreground">{text(entry.title)}</h3>
                <Badge variant="outline">v{text(entry.version)}</Badge>
                <span className="text-sm text-muted-foreground">{formatLocalDate(text(entry.date))}</span>
                <Badge className={joinClasses('border-transparent', own(PRIORITY_COLOUR, entry.priority) ?? 'bg-green-600 text-white')} data-part="priority">
                  {text(entry.priority)}
                </Badge>
              </div>
              <p className="text-sm text-muted-foreground">{text(entry.description)}</p>
              <h4 className="text-sm font-semibold text-foreground">Changes</h4>
              <div className="grid gap-2 sm:grid-cols-2">
                {changesOf(entry).map((c, j) => (
                  <div key={j} className="flex items-start gap-2 rounded-md bg-muted/40 p-3" data-part="full-change">
                    <Package className="mt-0.5 h-4 w-4 shrink-0 text-muted-foreground" />
                    <div>
                      <div className={joinClasses('text-[10px] font-semibold uppercase tracking-wide', GOLD)}>{text(c.category)}</div>
                      <div className="text-sm text-foreground">{text(c.description)}</div>
                    </div>
                  </div>
                ))}
              </div>
            </section>
          ))
        )}
      </div>
    </Modal>
  );
}
