import { useCallback, useContext, useEffect, useRef, useState } from 'react';
import { AnimatePresence, motion } from '../lib/motion';
import { FolderOpen, HardDrive, Save } from 'lucide-react';
import { Button, Card, CardContent, CardDescription, CardHeader, CardTitle, Input } from '../components/ui';
import { invoke } from '../lib/bridge';
import { DEFAULT_APP_SETTINGS, settingsApi, type AppSettings } from '../lib/settingsApi';
import { ThemeContext } from '../theme';
import { log } from '../lib/log';

export interface SettingsPageProps {
  /** The game-folder picker; by default the native folder dialog. */
  selectGameFolder?: () => Promise<string>;
}

type Message = { kind: 'success' | 'error'; text: string };

/** How long a success message stays up. */
export const MESSAGE_MS = 3000;

function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

const defaultSelectGameFolder = () => invoke('select_game_folder');

export function SettingsPage({ selectGameFolder = defaultSelectGameFolder }: SettingsPageProps) {
  const [settings, setSettings] = useState<AppSettings | null>(null);
  const [dirty, setDirty] = useState(false);
  const [saving, setSaving] = useState(false);
  const [message, setMessageState] = useState<Message | null>(null);
  // Theme changes from the title bar while this page is open must not be
  // undone by saving the record as it was loaded.
  const themeCtx = useContext(ThemeContext);
  const clearTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // Counts edits, so a save that ends after a newer edit leaves the page dirty.
  const edits = useRef(0);
  const mounted = useRef(true);

  // Any new message (or none) replaces a pending clear of the old one.
  const setMessage = useCallback((m: Message | null, clearAfter = false) => {
    if (clearTimer.current !== undefined) clearTimeout(clearTimer.current);
    clearTimer.current = undefined;
    setMessageState(m);
    if (m && clearAfter) {
      clearTimer.current = setTimeout(() => {
        clearTimer.current = undefined;
        if (mounted.current) setMessageState(null);
      }, MESSAGE_MS);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    settingsApi
      .loadSettings()
      .then((s) => {
        if (mounted.current) setSettings(s);
      })
      .catch((e) => {
        log.error('Failed to load settings:', e);
        if (mounted.current) setSettings({ ...DEFAULT_APP_SETTINGS });
      });
    return () => {
      mounted.current = false;
      if (clearTimer.current !== undefined) clearTimeout(clearTimer.current);
    };
  }, []);

  const edit = useCallback(
    <K extends keyof AppSettings>(key: K, value: AppSettings[K]) => {
      // Edits are reachable only once a record is held (the inputs and the
      // folder button render after the first load).
      setSettings((s) => (s === null ? s : { ...s, [key]: value }));
      edits.current += 1;
      setDirty(true);
      setMessage(null);
    },
    [setMessage],
  );

  const pickFolder = async () => {
    try {
      const path = await selectGameFolder();
      if (path && mounted.current) edit('game_path', path);
    } catch (e) {
      log.error('Failed to select game folder:', e);
    }
  };

  const save = async () => {
    if (settings === null) return;
    setSaving(true);
    setMessage(null);
    const editsAtStart = edits.current;
    const record = themeCtx ? { ...settings, theme: themeCtx.theme } : settings;
    try {
      await settingsApi.saveSettings(record);
      if (!mounted.current) return;
      if (edits.current === editsAtStart) setDirty(false);
      setMessage({ kind: 'success', text: 'Settings saved successfully!' }, true);
    } catch (e) {
      log.error('Failed to save settings:', e);
      if (mounted.current) setMessage({ kind: 'error', text: `Failed to save settings: ${errorText(e)}` });
    } finally {
      if (mounted.current) setSaving(false);
    }
  };

  const reset = async () => {
    setSaving(true);
    setMessage(null);
    setSettings({ ...DEFAULT_APP_SETTINGS });
    const editsAtStart = edits.current;
    try {
      await settingsApi.saveSettings({ ...DEFAULT_APP_SETTINGS });
      if (!mounted.current) return;
      if (edits.current === editsAtStart) setDirty(false);
      setMessage({ kind: 'success', text: 'Settings reset to defaults!' }, true);
      // Show the stored default theme too, not only at the next start.
      if (themeCtx && themeCtx.theme !== DEFAULT_APP_SETTINGS.theme) {
        void themeCtx.setTheme(DEFAULT_APP_SETTINGS.theme as string);
      }
    } catch (e) {
      log.error('Failed to reset settings:', e);
      if (mounted.current) {
        setDirty(true);
        setMessage({ kind: 'error', text: 'Failed to reset settings. Please try again.' });
      }
    } finally {
      if (mounted.current) setSaving(false);
    }
  };

  if (settings === null) {
    return <div className="p-6 text-muted-foreground">Loading...</div>;
  }

  return (
    <div className="h-full overflow-y-auto p-6" data-testid="settings-page">
      <div className="mb-6 flex items-center justify-between gap-4">
        <div>
          <h1 className="text-3xl font-bold text-[hsl(var(--vyr-gold))]">Settings</h1>
          <p className="text-muted-foreground">Configure your launcher preferences</p>
        </div>
        <AnimatePresence>
          {(dirty || message) && (
            <motion.div
              key="actions"
              className="flex items-center gap-3"
              initial={{ scale: 0, opacity: 0 }}
              animate={{ scale: 1, opacity: 1 }}
              exit={{ scale: 0, opacity: 0 }}
            >
              {message && (
                <div
                  role={message.kind === 'error' ? 'alert' : 'status'}
                  data-kind={message.kind}
                  className={
                    message.kind === 'success'
                      ? 'rounded-md border border-[hsl(var(--status-online)/0.3)] bg-[hsl(var(--status-online)/0.1)] px-3 py-2 text-sm text-[hsl(var(--status-online))]'
                      : 'rounded-md border border-red-500/30 bg-red-500/10 px-3 py-2 text-sm text-red-500'
                  }
                >
                  {message.text}
                </div>
              )}
              {dirty && (
                <>
                  <Button variant="outline" onClick={reset} disabled={saving}>
                    Reset
                  </Button>
                  <Button variant="vyr" onClick={save} disabled={saving}>
                    <Save className="mr-2 h-4 w-4" />
                    {saving ? 'Saving...' : 'Save Changes'}
                  </Button>
                </>
              )}
            </motion.div>
          )}
        </AnimatePresence>
      </div>

      <div className="grid grid-cols-1 gap-6 lg:grid-cols-2 xl:grid-cols-3">
        <Card>
          <CardHeader>
            <CardTitle className="flex items-center gap-2 text-xl">
              <HardDrive className="h-5 w-5 text-[hsl(var(--vyr-gold))]" />
              Game
            </CardTitle>
            <CardDescription>Game installation and launch configuration</CardDescription>
          </CardHeader>
          <CardContent className="space-y-4">
            <div className="space-y-2">
              <label htmlFor="settings-game-path" className="text-sm font-medium">
                Game Installation Path
              </label>
              <div className="flex gap-2">
                <Input
                  id="settings-game-path"
                  value={settings.game_path ?? ''}
                  placeholder="C:\Games\Torvanis"
                  onChange={(e) => edit('game_path', e.target.value)}
                />
                <Button variant="outline" size="icon" onClick={pickFolder} aria-label="Browse for game folder">
                  <FolderOpen className="h-4 w-4" />
                </Button>
              </div>
            </div>
            <div className="space-y-2">
              <label htmlFor="settings-launch-parameters" className="text-sm font-medium">
                Launch Parameters
              </label>
              <Input
                id="settings-launch-parameters"
                value={settings.launch_parameters ?? ''}
                placeholder="-windowed -maximized"
                onChange={(e) => edit('launch_parameters', e.target.value)}
              />
              <p className="text-xs text-muted-foreground">Additional command-line arguments for the game</p>
            </div>
          </CardContent>
        </Card>
      </div>
    </div>
  );
}

export default SettingsPage;
