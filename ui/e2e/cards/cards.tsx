// A sheet of notification cards in one theme (?theme=ID), over a stand-in
// for the game scene behind an overlay, for the browser tests' reference
// images. Built only for the tests; not part of the shipped pages.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { MotionRoot } from '../../src/lib/motion';
import '../../src/index.css';
import { installMockShell } from '../../src/lib/bridge-mock';
import { wantsMockShell } from '../../src/lib/mock-flag';
import { ThemeProvider } from '../../src/theme';
import { NotificationCard } from '../../src/notifications/cards/NotificationCard';
import { BUILT_IN_THEMES } from '../../src/notifications/themes';
import type { NotificationItem } from '../../src/notifications/types';

const AT = Date.UTC(2026, 2, 1, 18, 30);
const noop = () => {};
const act = (id: string, label: string, variant?: 'default' | 'success' | 'destructive') => ({ id, label, variant, action: noop });

const CARDS: NotificationItem[] = [
  { id: 't1', type: 'toast', variant: 'success', title: 'Saved', message: 'Settings saved', timestamp: AT, duration: 0, actions: [act('undo', 'Undo')] },
  { id: 't2', type: 'toast', variant: 'error', title: 'Download failed', message: 'The CDN did not answer in time', timestamp: AT, duration: 0 },
  { id: 't3', type: 'toast', variant: 'warning', title: 'Low disk space', message: '2 GB left on the game drive', timestamp: AT, duration: 0 },
  { id: 't4', type: 'toast', title: 'Update ready', message: 'Version 0.2.72 can be installed', timestamp: AT, duration: 0 },
  {
    id: 'm1',
    type: 'message',
    title: 'New Message',
    message: 'Ann: see you at eight',
    friendName: 'Ann',
    unreadCount: 3,
    messagePreview: 'see you at eight',
    timestamp: AT,
    duration: 0,
    actions: [act('reply', 'Reply', 'default')],
  },
  {
    id: 'c1',
    type: 'call',
    title: 'Incoming Call',
    message: 'Bo is calling you',
    friendName: 'Bo',
    callType: 'voice',
    persistent: true,
    timestamp: AT,
    duration: 0,
    actions: [act('accept', 'Accept', 'success'), act('decline', 'Decline', 'destructive')],
  },
  {
    id: 'f1',
    type: 'friend_online',
    title: 'Friend Online',
    message: 'Cyra has come online',
    friendName: 'Cyra',
    friendStatus: 'in-game',
    timestamp: AT,
    duration: 0,
  },
  {
    id: 'f2',
    type: 'friend_offline',
    title: 'Friend Offline',
    message: 'Dag has gone offline',
    friendName: 'dag',
    friendStatus: 'offline',
    timestamp: AT,
    duration: 0,
  },
  { id: 'g1', type: 'game', title: 'Raid starts', message: 'The Frostfang raid opens in 10 minutes', timestamp: AT, duration: 0 },
];

function Sheet() {
  const id = new URLSearchParams(location.search).get('theme') ?? 'mica';
  const theme = BUILT_IN_THEMES.find((t) => t.id === id) ?? BUILT_IN_THEMES[0];
  return (
    <div className="min-h-full p-6 bg-gradient-to-br from-slate-700 via-emerald-900 to-slate-900" data-testid="cards-sheet" data-theme={theme.id}>
      <div className="grid grid-cols-2 gap-4 items-start justify-items-start">
        {CARDS.map((n) => (
          <NotificationCard key={n.id} notification={n} theme={theme} onDismiss={noop} onClick={noop} />
        ))}
      </div>
    </div>
  );
}

if (wantsMockShell()) installMockShell();
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <MotionRoot>
      <ThemeProvider>
        <Sheet />
      </ThemeProvider>
    </MotionRoot>
  </StrictMode>,
);
