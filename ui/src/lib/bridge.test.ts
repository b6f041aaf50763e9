import { emit, getCurrentWindow, hasShell, invoke, listen, NO_SHELL_ERROR, once } from './bridge';
import type { PageEventName } from './pageEvents';
import { EVENT, type CommandName } from './wire';

// The plumbing is tried with names of its own, which neither side declares.
const cmd = (name: string) => name as CommandName;
// The road itself, for names the wire does not know (their arguments have no declared type).
const invokeAny = invoke as (cmd: CommandName, args?: Record<string, unknown>) => Promise<unknown>;
const ev = (name: string) => name as PageEventName;
import { installMockShell, offWire, uninstallMockShell, type MockShell } from './bridge-mock';
import { wantsMockShell } from './mock-flag';

describe('bridge without the shell', () => {
  beforeEach(() => uninstallMockShell());

  it('reports the shell absent and rejects every call with a text', async () => {
    expect(hasShell()).toBe(false);
    await expect(invoke('load_settings')).rejects.toBe(NO_SHELL_ERROR);
    await expect(listen(ev('x'), () => {})).rejects.toBe(NO_SHELL_ERROR);
    await expect(emit(ev('x'))).rejects.toBe(NO_SHELL_ERROR);
    await expect(getCurrentWindow().minimize()).rejects.toBe(NO_SHELL_ERROR);
  });
});

describe('bridge over the mock shell', () => {
  let mock: MockShell;
  beforeEach(() => {
    mock = installMockShell({ label: 'main' });
  });
  afterEach(() => uninstallMockShell());

  it('sends arguments as JSON, leaving out undefined keys', async () => {
    mock.handle(
      'echo',
      offWire((args) => args),
    );
    await expect(invokeAny(cmd('echo'), { a: 1, b: undefined, c: null })).resolves.toEqual({ a: 1, c: null });
    expect(mock.callsOf('echo')[0].args).toEqual({ a: 1, c: null });
  });

  it.each([
    ['an unknown command', 'no_such_command', 'Command no_such_command not found'],
    ['a shell command outside the access list', 'plugin:window|set_focus', 'Command plugin:window|set_focus not allowed by ACL'],
    ['a dialog command', 'plugin:dialog|open', 'Command plugin:dialog|open not allowed by ACL'],
  ])('rejects %s with the shell text', async (_what, command, text) => {
    await expect(invoke(cmd(command))).rejects.toBe(text);
  });

  it('rejects with the text a handler throws', async () => {
    mock.handle('save_settings', () => {
      throw 'Failed to write settings file: disk full';
    });
    await expect(invoke('save_settings', { settings: {} })).rejects.toBe('Failed to write settings file: disk full');
  });

  it('delivers events to listeners until they unlisten; once fires a single time', async () => {
    const seen: unknown[] = [];
    const off = await listen<number>(ev('tick'), (e) => seen.push(['listen', e.event, e.payload]));
    await once<number>(ev('tick'), (e) => seen.push(['once', e.payload]));
    mock.emitEvent('tick', 1);
    await emit(ev('tick'), 2);
    off();
    mock.emitEvent('tick', 3);
    expect(seen).toEqual([
      ['listen', 'tick', 1],
      ['once', 1],
      ['listen', 'tick', 2],
    ]);
    expect(mock.listenerCount('tick')).toBe(0);
  });

  it('window operations call the matching shell commands with the label', async () => {
    const win = getCurrentWindow();
    expect(win.label).toBe('main');
    await win.maximize();
    await expect(win.isMaximized()).resolves.toBe(true);
    await win.unmaximize();
    await expect(win.isMaximized()).resolves.toBe(false);
    // The access list grants maximize and unmaximize but not the toggle.
    await expect(win.toggleMaximize()).rejects.toBe('Command plugin:window|toggle_maximize not allowed by ACL');
    expect(mock.calls.map((c) => c.cmd).slice(0, 2)).toEqual(['plugin:window|maximize', 'plugin:window|is_maximized']);
    expect(mock.calls.every((c) => c.args.label === 'main')).toBe(true);
  });

  it('a window with any other label is refused every shell command', async () => {
    uninstallMockShell();
    installMockShell({ label: 'Main' });
    await expect(getCurrentWindow().minimize()).rejects.toBe('Command plugin:window|minimize not allowed by ACL');
  });

  it('update_splash_progress emits its arguments unchanged as "splash-progress"', async () => {
    const payloads: unknown[] = [];
    await listen(EVENT.SPLASH_PROGRESS, (e) => payloads.push(e.payload));
    await invoke('update_splash_progress', { progress: 150, text: '' });
    await invoke('update_splash_progress', { progress: -5, text: 'x' });
    expect(payloads).toEqual([
      { progress: 150, text: '' },
      { progress: -5, text: 'x' },
    ]);
    // Not finite: JSON carries it as null, which is not a number.
    await expect(invoke('update_splash_progress', { progress: Infinity, text: 'x' })).rejects.toMatch(/progress/);
  });
});

describe('mock flag', () => {
  afterEach(() => {
    uninstallMockShell();
    window.history.replaceState(null, '', '/');
  });

  it.each([
    ['/index.html', false],
    ['/index.html?mock-shell', true],
    ['/splashscreen.html?x=1&mock-shell=1', true],
  ])('%s asks for the mock: %s', (url, expected) => {
    window.history.replaceState(null, '', url);
    expect(wantsMockShell()).toBe(expected);
  });

  it('never replaces a real shell object', () => {
    window.history.replaceState(null, '', '/?mock-shell');
    installMockShell();
    expect(wantsMockShell()).toBe(false);
  });
});
