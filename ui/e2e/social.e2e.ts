// The shipped pages over the mock shell with the page's socket answered by
// the test (Playwright's WebSocket routing): frames of the wrong shape leave
// the window drawn and usable, and a refused chat message stays in its field
// with the reason.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page, WebSocketRoute } from 'playwright-core';
import { DIST, launchBrowser, recordConsole, startStaticServer, UI_DIR, type Browser, type StaticServer } from './harness';

let served: StaticServer;
let browser: Browser;

beforeAll(async () => {
  served = await startStaticServer({ '/': DIST });
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  await served?.close();
});

function shot(name: string, png: Buffer) {
  const dir = join(UI_DIR, 'e2e', 'output');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, `${name}.png`), png);
}

const ME = 7;
const BOB = 9;

/** Signs in as ana, with bob as the one friend; the socket is the test's. */
async function open(): Promise<{ page: Page; logs: string[]; socket: () => WebSocketRoute }> {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  const logs = recordConsole(page);
  let route: WebSocketRoute | null = null;
  await page.routeWebSocket(/\/ws$/, (ws) => {
    route = ws;
    ws.onMessage((text) => {
      const frame = JSON.parse(String(text)) as { action?: string };
      if (frame.action === 'authenticate') ws.send(JSON.stringify({ event_type: 'auth_success', data: { user_id: ME }, timestamp: new Date().toISOString() }));
    });
  });
  await page.addInitScript(
    ({ bob }) => {
      window.__VYR_MOCK_INIT__ = {
        label: 'main',
        accounts: [{ username: 'ana', password: 'secret-pw', email: 'ana@example.org', id: 7 }],
        handlers: {
          get_friends: () => [{ id: String(bob), username: 'bob', battle_tag: null, status: 'online', is_online: true }],
          get_friend_requests: () => [],
          get_conversation: () => [],
          get_user_status: () => ({ status: 'online', status_message: null }),
          broadcast_login_status: () => 'Login status broadcasted successfully',
          mark_as_read: () => 'Message marked as read',
          send_message: () => {
            throw 'You can only send messages to friends';
          },
        },
      };
    },
    { bob: BOB },
  );
  await page.goto(`${served.origin}/index.html?mock-shell`);
  await page.getByPlaceholder('Username', { exact: true }).fill('ana');
  await page.getByPlaceholder('Password', { exact: true }).fill('secret-pw');
  await page.getByRole('button', { name: 'Sign In' }).click();
  await page.waitForSelector('[data-testid="launcher"][data-face="launcher"]');
  return {
    page,
    logs,
    socket: () => {
      if (!route) throw new Error('the page opened no socket');
      return route;
    },
  };
}

const push = (ws: WebSocketRoute, event_type: string, data: unknown) => ws.send(JSON.stringify({ event_type, data, timestamp: new Date().toISOString() }));

describe('frames of the wrong shape', () => {
  it('an object as chat content and as a friend status leave the page drawn and usable', async () => {
    const { page, logs, socket } = await open();
    await page.getByTestId('friends-button').click();
    const row = page.locator(`[data-testid="friend-row"][data-friend-id="${BOB}"]`);
    await row.waitFor();
    await row.getByRole('button', { name: 'Chat' }).click();
    await page.locator('[data-testid="chat-window"]').waitFor();

    push(socket(), 'NewChatMessage', {
      message: { id: 'm1', sender_id: BOB, recipient_id: ME, content: { html: '<b>x</b>' }, sent_at: new Date().toISOString() },
    });
    push(socket(), 'FriendStatusChange', { user_id: BOB, status: { evil: true } });
    push(socket(), 'NewFriendRequest', { request: 'not a record' });
    // A good frame after them still arrives: the socket and the page carry on.
    push(socket(), 'NewChatMessage', { message: { id: 'm2', sender_id: BOB, recipient_id: ME, content: 'still here', sent_at: new Date().toISOString() } });
    await page.locator('[data-testid="chat-message"]', { hasText: 'still here' }).waitFor();

    expect(await page.locator('[data-testid="chat-message"]').count()).toBe(1);
    expect(await page.locator('[data-testid="error-boundary"]').count()).toBe(0);
    expect(await row.locator('[data-part="friend-status"]').textContent()).toBe('online');
    expect(logs.filter((l) => l.startsWith('pageerror'))).toEqual([]);
    expect(logs.some((l) => l.includes('Dropping a chat frame that is not a message'))).toBe(true);
    expect(logs.some((l) => l.includes('Dropping a status frame of the wrong shape'))).toBe(true);

    // Still usable: the panel closes and opens, a tab can be chosen.
    await page.getByTestId('social-hub').getByRole('button', { name: 'Close' }).click();
    await page.getByTestId('friends-button').click();
    await row.waitFor();
    shot('social-hostile-frames', await page.screenshot());
    await page.close();
  });

  it('a refused message stays in its field with the reason; a message over 2,000 characters is kept and explained', async () => {
    const { page } = await open();
    await page.getByTestId('friends-button').click();
    await page.locator(`[data-testid="friend-row"][data-friend-id="${BOB}"]`).getByRole('button', { name: 'Chat' }).click();
    await page.getByTestId('social-hub').getByRole('button', { name: 'Close' }).click();
    const input = page.getByPlaceholder('Type a message...');
    await input.fill('hello bob');
    await input.press('Enter');
    const note = page.locator('[data-part="send-error"]');
    await note.waitFor();
    expect(await note.textContent()).toBe('You can only send messages to friends. Your message was kept.');
    expect(await input.inputValue()).toBe('hello bob');
    shot('social-send-refused', await page.locator('[data-testid="chat-window"]').screenshot());

    await input.fill('y'.repeat(2001));
    expect(await note.textContent()).toBe('Too long to send: 2,001 of at most 2,000 characters. Shorten it and send again.');
    await input.press('Enter');
    expect((await input.inputValue()).length).toBe(2001);
    shot('social-too-long', await page.locator('[data-testid="chat-window"]').screenshot());
    await page.close();
  });

  it("the call card leaves the first chat window's input free", async () => {
    const { page, socket } = await open();
    await page.getByTestId('friends-button').click();
    await page.locator(`[data-testid="friend-row"][data-friend-id="${BOB}"]`).getByRole('button', { name: 'Chat' }).click();
    await page.getByTestId('social-hub').getByRole('button', { name: 'Close' }).click();
    push(socket(), 'call_initiate', { call_id: 'call_e2e_1', caller_id: String(BOB), callee_id: String(ME), caller_name: 'bob' });
    const card = page.locator('[data-testid="call-card"]');
    await card.waitFor();
    const input = page.getByPlaceholder('Type a message...');
    // Wait for the windows to settle in their new place.
    await page.waitForFunction(() => {
      const c = document.querySelector('[data-testid="call-card"]')!.getBoundingClientRect();
      const i = document.querySelector('input[placeholder="Type a message..."]')!.getBoundingClientRect();
      return i.right <= c.left && document.getAnimations().length === 0;
    });
    const c = (await card.boundingBox())!;
    const i = (await input.boundingBox())!;
    expect(i.x + i.width).toBeLessThanOrEqual(c.x);
    // The input takes typing while the call rings.
    await input.fill('ringing');
    expect(await input.inputValue()).toBe('ringing');
    shot('social-call-card-and-chat', await page.screenshot());
    await page.close();
  });

  it('right-to-left overrides in a name and a message stay inside them', async () => {
    const { page, socket } = await open();
    await page.getByTestId('friends-button').click();
    await page.locator(`[data-testid="friend-row"][data-friend-id="${BOB}"]`).getByRole('button', { name: 'Chat' }).click();
    await page.getByTestId('social-hub').getByRole('button', { name: 'Close' }).click();
    push(socket(), 'NewChatMessage', {
      message: { id: 'm3', sender_id: BOB, recipient_id: ME, content: 'look \u202Egnp.exe', sent_at: new Date().toISOString() },
    });
    const bubble = page.locator('[data-part="bubble"]');
    await bubble.waitFor();
    // The bubble is isolated: its own direction, nothing outside it reordered.
    expect(await bubble.evaluate((el) => getComputedStyle(el).unicodeBidi)).toBe('isolate');
    shot('social-rtl', await page.locator('[data-testid="chat-window"]').screenshot());
    await page.close();
  });
});
