// The home view: the hero card with the one button that installs, updates or
// plays, its status line and the download's progress, and the changelog card.
import type { ComponentType } from 'react';
import { motion } from '../lib/motion';
import { AlertTriangle, CheckCircle, Download, FolderOpen, Play, RefreshCw, XCircle } from 'lucide-react';
import { Button, ProgressBar } from '../components/ui';
import { joinClasses } from '../lib/utils';
import { LatestChangelogCard } from './ChangelogViews';
import type { ChangelogSources } from './changelog';
import type { ActionIcon, StatusIcon, StatusTone, actionButton, statusLine } from './homeState';
import type { ChangelogData } from './types';

const ACTION_ICONS: Record<ActionIcon, ComponentType<{ className?: string }>> = { download: Download, refresh: RefreshCw, play: Play };
const STATUS_ICONS: Record<StatusIcon, ComponentType<{ className?: string }>> = {
  folder: FolderOpen,
  spinner: RefreshCw,
  download: Download,
  warning: AlertTriangle,
  check: CheckCircle,
  error: XCircle,
};
const TONES: Record<StatusTone, string> = {
  plain: 'text-muted-foreground',
  warning: 'text-[hsl(var(--status-warning))]',
  online: 'text-[hsl(var(--status-online))]',
  error: 'text-destructive',
};

export interface HomeViewProps {
  button: ReturnType<typeof actionButton>;
  buttonProgress: number | undefined;
  status: ReturnType<typeof statusLine>;
  isValidating: boolean;
  downloadingNow: boolean;
  downloadPercentage: number;
  onAction(): void;
  onViewFullChangelog(): void;
  onChangelogDataChange(data: ChangelogData | null): void;
  changelogSources?: ChangelogSources;
}

export function HomeView(p: HomeViewProps) {
  const {
    button,
    buttonProgress,
    status,
    isValidating,
    downloadingNow,
    downloadPercentage,
    onAction,
    onViewFullChangelog,
    onChangelogDataChange,
    changelogSources,
  } = p;
  const ButtonIcon = ACTION_ICONS[button.icon];
  const StatusIconC = status ? STATUS_ICONS[status.icon] : null;
  return (
    <div className="mx-auto flex max-w-6xl flex-col gap-6 p-6" data-testid="home-view">
      <motion.div initial={{ opacity: 0, y: 20 }} animate={{ opacity: 1, y: 0 }} transition={{ duration: 0.5 }}>
        <div className="relative overflow-hidden rounded-xl border border-border/20 shadow-2xl" data-testid="hero-card">
          <img src="/images/hero-bkg.png" alt="" className="absolute inset-0 h-full w-full object-cover" />
          <div className="absolute inset-0 bg-gradient-to-r from-black/85 via-black/60 to-black/20" />
          <div className="absolute inset-0 bg-gradient-to-t from-black/70 via-transparent to-black/30" />
          <div className="relative flex items-center justify-between gap-8 p-10">
            <div className="max-w-xl space-y-6">
              <div className="space-y-3">
                <h1 className="text-4xl font-bold text-white">Ready to Adventure?</h1>
                <p className="whitespace-pre-wrap text-lg text-white/80">Join four players in our custom Torvanis experience</p>
              </div>
              <div className="flex flex-col gap-3">
                <Button
                  variant="vyr"
                  size="lg"
                  className="w-fit min-w-[220px]"
                  disabled={button.disabled}
                  progress={buttonProgress}
                  onClick={onAction}
                  data-testid="home-action"
                  data-action={button.action}
                >
                  <ButtonIcon className={joinClasses('mr-2 h-5 w-5', button.icon === 'refresh' && isValidating && 'animate-spin')} />
                  <span>{button.text}</span>
                  {button.percent !== undefined && (
                    <span className="whitespace-pre font-mono tabular-nums" data-part="percent">
                      {' ' + button.percent}
                    </span>
                  )}
                </Button>
                {status && StatusIconC && (
                  <div className={joinClasses('flex flex-col gap-1 text-sm', TONES[status.tone])} data-testid="home-status" data-icon={status.icon}>
                    <div className="flex items-center gap-2">
                      <StatusIconC className={joinClasses('h-4 w-4 shrink-0', status.icon === 'spinner' && 'animate-spin')} />
                      <span data-part="status-text">{status.text}</span>
                    </div>
                    {status.hint && (
                      <span className="max-w-md pl-6 text-xs text-white/80" data-part="status-hint">
                        {status.hint}
                      </span>
                    )}
                    {status.detail && (
                      <span className="max-w-md truncate pl-6 text-xs text-white/60" data-part="status-detail" title={status.detail}>
                        {status.detail}
                      </span>
                    )}
                  </div>
                )}
                {downloadingNow && <ProgressBar value={downloadPercentage} className="max-w-sm" />}
              </div>
            </div>
            <img src="/images/logo.png" alt="Brimvale VyR Logo" className="hidden h-40 w-auto drop-shadow-2xl lg:block" />
          </div>
        </div>
      </motion.div>
      <motion.div initial={{ opacity: 0, y: 20 }} animate={{ opacity: 1, y: 0 }} transition={{ duration: 0.5, delay: 0.3 }}>
        <LatestChangelogCard onViewFullChangelog={onViewFullChangelog} onChangelogDataChange={onChangelogDataChange} sources={changelogSources} />
      </motion.div>
    </div>
  );
}
