// The notification cards in each theme, and the two overlay pages of the
// shipped build over the mock shell. No window of the system is opened on
// the overlay fragments, so the pages are driven here: the test plays the
// main window's part by emitting its events into the page.
import type { Page } from 'playwright-core';
import { compareWithReference, DIST, DIST_E2E, launchBrowser, recordConsole, startStaticServer, type Browser, type StaticServer } from './harness';
import { PAGE_EVENT } from '../src/lib/pageEvents';

let shipped: StaticServer;
let testPages: StaticServer;
let browser: Browser;

beforeAll(async () => {
  shipped = await startStaticServer({ '/': DIST });
  testPages = await startStaticServer({ '/': DIST_E2E });
  browser = await launchBrowser([], { timezoneId: 'UTC', locale: 'en-GB' });
});
afterAll(async () => {
  await browser?.close();
  await shipped?.close();
  await testPages?.close();
});

const picture = (page: Page) => page.screenshot({ animations: 'disabled' });

async function fontsReady(page: Page) {
  await page.waitForFunction(() => document.fonts.ready.then(() => true));
}

describe('notification cards', () => {
  it.each([
    ['mica', 'dark'],
    ['mica', 'light'],
    ['professional', 'dark'],
    ['default', 'dark'],
    ['minimal', 'dark'],
    ['gaming', 'dark'],
  ])('the %s theme (%s) looks like its reference image', async (theme, scheme) => {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 900, height: 760 });
    const logs = recordConsole(page);
    await page.addInitScript((s) => {
      window.__VYR_MOCK_INIT__ = { label: 'main', settings: { theme: s } };
    }, scheme);
    await page.goto(`${testPages.origin}/e2e/cards/cards.html?mock-shell&theme=${theme}`);
    await page.waitForSelector(`[data-theme="${theme}"] [data-testid="notification-card"]`);
    await page.waitForFunction((s) => document.documentElement.classList.contains(s), scheme);
    await fontsReady(page);
    expect(await page.locator('[data-testid="notification-card"]').count()).toBe(9);
    compareWithReference(`cards-${theme}-${scheme}`, await picture(page));
    expect(logs.filter((l) => l.startsWith('pageerror'))).toEqual([]);
    await page.close();
  });
});

interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

async function overlayPage(route: string, label: string, handlers: string[]) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 800, height: 600 });
  const logs = recordConsole(page);
  await page.addInitScript(
    ({ label, handlers }) => {
      // The overlay commands answer as the native side does for a registered window.
      window.__VYR_MOCK_INIT__ = { label, handlers: Object.fromEntries(handlers.map((h) => [h, () => null])) };
    },
    { label, handlers },
  );
  await page.goto(`${shipped.origin}/index.html?mock-shell#/${route}`);
  await page.waitForSelector('[data-testid="overlay-root"]');
  // A stand-in for the game behind the transparent window.
  await page.addStyleTag({ content: '#root { background: linear-gradient(135deg, #334155, #064e3b 55%, #0f172a); }' });
  await fontsReady(page);
  return { page, logs };
}

const calls = (page: Page, cmd: string) => page.evaluate((c) => window.__VYR_MOCK__!.callsOf(c).map((x) => x.args), cmd) as Promise<Call['args'][]>;
const emit = (page: Page, name: string, payload: unknown) =>
  page.evaluate(([n, p]) => window.__VYR_MOCK__!.emitEvent(n as string, p), [name, payload] as const);

describe('the notification overlay page', () => {
  it('draws what the main window sends, reports clicks, and takes the mouse only while it shows cards', async () => {
    const { page, logs } = await overlayPage('notification-overlay', 'notification-overlay', ['set_overlay_click_through', 'set_overlay_z_index']);
    expect(await page.evaluate(() => document.body.classList.contains('overlay-window'))).toBe(true);
    await page.evaluate((name) => {
      const w = window as unknown as { __actions: unknown[] };
      w.__actions = [];
      void window.__VYR__!.event.listen(name, (e) => void w.__actions.push(e.payload));
    }, PAGE_EVENT.NOTIFICATION_ACTION);
    const base = { timestamp: Date.UTC(2026, 2, 1, 18, 30), duration: 0 };
    await emit(page, PAGE_EVENT.NOTIFICATION_EVENT, {
      type: 'show',
      payload: {
        id: 'n1',
        type: 'friend_online',
        title: 'Friend Online',
        message: 'Cyra has come online',
        friendName: 'Cyra',
        friendStatus: 'online',
        ...base,
      },
    });
    await emit(page, PAGE_EVENT.NOTIFICATION_EVENT, {
      type: 'show',
      payload: {
        id: 'n2',
        type: 'call',
        title: 'Incoming Call',
        message: 'Bo is calling you',
        friendName: 'Bo',
        persistent: true,
        actions: [
          { id: 'accept', label: 'Accept', variant: 'success' },
          { id: 'decline', label: 'Decline', variant: 'destructive' },
        ],
        ...base,
        timestamp: base.timestamp + 1,
      },
    });
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="notification-card"]').length === 2);
    // Settled: the newest at the top of a column 16 px from the top right corner.
    await page.waitForTimeout(800);
    const boxes = await page
      .locator('[data-testid="notification-card"]')
      .evaluateAll((els) => els.map((e) => ({ id: (e as HTMLElement).dataset.id, ...e.getBoundingClientRect().toJSON() })));
    expect(boxes.map((b) => b.id)).toEqual(['n2', 'n1']);
    expect(Math.round(800 - boxes[0].right)).toBe(16);
    expect(Math.round(boxes[0].top)).toBe(16);
    compareWithReference('notification-overlay', await picture(page));

    const flags = (await calls(page, 'set_overlay_click_through')).map((a) => a.clickThrough);
    expect(flags[0]).toBe(true);
    expect(flags.slice(-1)[0]).toBe(false);
    expect(await calls(page, 'set_overlay_z_index')).toEqual([{ overlayId: 'notification-overlay', zIndex: 99999 }]);

    await page.getByRole('button', { name: 'Accept' }).click();
    await page.locator('[data-id="n1"]').click();
    await page.locator('[data-id="n1"] [data-part="close"]').click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="notification-card"]').length === 1);
    const actions = (await page.evaluate(() => (window as unknown as { __actions: { type: string; notificationId: string }[] }).__actions)).map(
      (a) => `${a.type}:${a.notificationId}`,
    );
    expect(actions).toEqual(['action_clicked:n2', 'notification_clicked:n1', 'notification_dismissed:n1']);

    await emit(page, PAGE_EVENT.NOTIFICATION_EVENT, { type: 'dismiss', payload: { id: 'n2' } });
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="notification-card"]').length === 0);
    await page.waitForFunction(() => window.__VYR_MOCK__!.callsOf('set_overlay_click_through').slice(-1)[0]?.args.clickThrough === true);
    expect(logs.filter((l) => l.startsWith('pageerror'))).toEqual([]);
    await page.close();
  });
});

describe('the voice overlay page', () => {
  const session = (active: boolean) => ({
    currentSession: {
      id: 's1',
      name: 'Raid night',
      createdAt: new Date(Date.now() - 307_000).toISOString(),
      participants: {
        u1: { id: 'u1', name: 'Ann', isTalking: true, audioLevel: 70, isMuted: false, isDeafened: false },
        u2: { id: 'u2', name: 'Bo', isTalking: false, audioLevel: 10, isMuted: true, isDeafened: false },
        u3: { id: 'u3', name: 'Cyra', isTalking: false, audioLevel: 0, isMuted: true, isDeafened: true },
      },
    },
    isSessionActive: active,
  });

  it('shows the session card in its corner, hands its rectangle to the native hit test, and drags', async () => {
    const { page, logs } = await overlayPage('voice-overlay', 'voice-overlay', [
      'set_overlay_click_through',
      'update_overlay_position',
      'set_overlay_card_rect',
    ]);
    expect(await page.locator('[data-testid="voice-overlay-card"]').count()).toBe(0);
    await emit(page, PAGE_EVENT.VOICE_SESSION_UPDATE, session(true));
    const card = page.locator('[data-testid="voice-overlay-card"]');
    await card.waitFor();
    expect(await page.locator('[data-testid="voice-participant"]').count()).toBe(3);
    expect(await page.locator('[data-part="elapsed"]').textContent()).toMatch(/^05:0[789]$/);
    // Settled in the top-left corner, 20 px in; three participants: 300 x 300.
    await page.waitForFunction(() => Math.round(document.querySelector('[data-testid="voice-overlay-card"]')!.getBoundingClientRect().width) === 300);
    await page.waitForTimeout(300);
    const box = (await card.boundingBox())!;
    expect([box.x, box.y, box.width, box.height].map(Math.round)).toEqual([20, 20, 300, 300]);
    await page.waitForFunction(() => window.__VYR_MOCK__!.callsOf('set_overlay_card_rect').slice(-1)[0]?.args.width === 300);
    expect((await calls(page, 'set_overlay_card_rect')).slice(-1)[0]).toEqual({ overlayId: 'voice-overlay', x: 20, y: 20, width: 300, height: 300 });
    // The talking mark pulses without end (a script animation): it is held
    // still for the picture. The session clock runs: it is masked.
    await page.addStyleTag({ content: '[data-part="talking"] { transform: none !important; }' });
    const pulse = [page.locator('[data-part="elapsed"]')];
    compareWithReference('voice-overlay-card', await page.screenshot({ animations: 'disabled', mask: pulse, clip: { x: 0, y: 0, width: 360, height: 360 } }));

    // A drag from the header, released beyond the window's edge.
    await page.mouse.move(100, 35);
    await page.mouse.down();
    await page.mouse.move(900, 700, { steps: 5 });
    await page.mouse.up();
    await page.waitForFunction(() => window.__VYR_MOCK__!.callsOf('update_overlay_position').length === 1);
    expect(await calls(page, 'update_overlay_position')).toEqual([{ overlayId: 'voice-overlay', x: 500, y: 300 }]);
    const flags = (await calls(page, 'set_overlay_click_through')).map((a) => a.clickThrough);
    expect(flags).toEqual([true, false, true]);

    await page.getByTitle('Minimise').click();
    await page.waitForTimeout(400);
    compareWithReference('voice-overlay-minimised', await page.screenshot({ animations: 'disabled', clip: { x: 0, y: 0, width: 120, height: 120 } }));

    await emit(page, PAGE_EVENT.VOICE_SESSION_UPDATE, session(false));
    await page.waitForFunction(() => !document.querySelector('[data-testid="voice-overlay-card"]'));
    expect((await calls(page, 'set_overlay_card_rect')).slice(-1)[0]).toEqual({ overlayId: 'voice-overlay', x: 0, y: 0, width: 0, height: 0 });
    expect(logs.filter((l) => l.startsWith('pageerror'))).toEqual([]);
    await page.close();
  });
});
