// A group voice session between three Chromium browsers on fake devices,
// through the devserver's /ws: the full mesh, a microphone swap in place,
// the audio settings listing the fake devices, signals from outside the
// session ignored, and the end of the session releasing every microphone.
//
// Debian's Chromium offers several fake inputs of its own ("Fake Default
// Audio Input", "Fake Audio Input 1", "Fake Audio Input 2"), each with its
// own track label, so the pages use the product code unchanged.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import type { Page } from 'playwright-core';
import { DIST_E2E, launchBrowser, startStaticServer, UI_DIR, type Browser, type StaticServer } from './harness';

const FAKE_MEDIA = ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', '--autoplay-policy=no-user-gesture-required'];

interface DevServer {
  httpUrl: string;
  wsUrl: string;
  control(method: string, path: string, body?: unknown): Promise<{ status: number; json: unknown }>;
  stop(): Promise<void>;
}

const PEOPLE = [
  { username: 'ann', email: 'ann@example.test', password: 'ann-Passw0rd!', id: 21 },
  { username: 'bob', email: 'bob@example.test', password: 'bob-Passw0rd!', id: 22 },
  { username: 'cy', email: 'cy@example.test', password: 'cy-Passw0rd!', id: 23 },
  { username: 'eve', email: 'eve@example.test', password: 'eve-Passw0rd!', id: 24 },
];

let server: StaticServer;
let srv: DevServer;
const browsers: Browser[] = [];

beforeAll(async () => {
  server = await startStaticServer({ '/': DIST_E2E });
  const helper = pathToFileURL(join(UI_DIR, '..', 'tests', 'e2e', 'devserver.mjs')).href;
  const { startDevServer } = (await import(/* @vite-ignore */ helper)) as { startDevServer(o: object): Promise<DevServer> };
  srv = await startDevServer({ cert: 'none', accounts: PEOPLE });
  for (let i = 0; i < 4; i++) browsers.push(await launchBrowser(FAKE_MEDIA));
});
afterAll(async () => {
  for (const b of browsers) await b.close();
  await srv?.stop();
  await server?.close();
});

function shot(name: string, png: Buffer) {
  const dir = join(UI_DIR, 'e2e', 'output');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, `${name}.png`), png);
}

interface Side {
  page: Page;
  name: string;
}

/** The console lines a page keeps for the test (see keepConsoleInPage). */
type Lined = { __consoleLines: string[] };

/**
 * The page's console lines stay in the page, each as the text of its values
 * joined by spaces (objects as their JSON), and are read there. None goes
 * over the protocol: the overlay logs five lines on each drawing and draws
 * on each frame of voice activity, some hundreds of lines a second a page,
 * and on a loaded machine that stream holds up every step the test takes.
 * Read in the page, a line is also seen in order with the state it
 * goes with.
 */
function keepConsoleInPage(page: Page) {
  return page.addInitScript(() => {
    const lines: string[] = [];
    const text = (v: unknown) => {
      if (typeof v === 'string') return v;
      if (v instanceof Error) return v.stack ?? String(v);
      if (typeof v !== 'object' || v === null) return String(v);
      try {
        return JSON.stringify(v) ?? String(v);
      } catch {
        return String(v);
      }
    };
    for (const level of ['debug', 'log', 'info', 'warn', 'error'] as const)
      console[level] = (...values: unknown[]) => void lines.push(values.map(text).join(' '));
    window.addEventListener('error', (e) => lines.push(`pageerror: ${e.message}`));
    window.addEventListener('unhandledrejection', (e) => lines.push(`pageerror: ${text(e.reason)}`));
    (window as unknown as Lined).__consoleLines = lines;
  });
}

async function signedIn(browser: Browser, who: (typeof PEOPLE)[number]): Promise<Side> {
  const r = await fetch(`${srv.httpUrl}/api/auth/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: who.username, password: who.password }),
  });
  const { data } = (await r.json()) as { data: { token: string } };
  const page = await browser.context.newPage();
  // Four browsers on two busy cores: a click or a wait here can take well over the default half minute.
  page.setDefaultTimeout(90_000);
  await keepConsoleInPage(page);
  await page.goto(`${server.origin}/e2e/voice-session/voice-session.html`);
  await page.waitForFunction(() => !!window.__VOICE_TEST__);
  await page.evaluate(({ user, token, wsUrl }) => window.__VOICE_TEST__!.signIn(user, token, wsUrl), {
    user: { id: who.id, username: who.username },
    token: data.token,
    wsUrl: `${srv.wsUrl}/ws`,
  });
  await page.waitForFunction(() => window.__VOICE_TEST__!.socket.getState().isAuthenticated);
  // The device lists come from the page's own start-up.
  await page.waitForFunction(() => window.__VOICE__!.useVoiceStore.getState().hasAudioPermission);
  return { page, name: who.username };
}

/** Each remote participant of a side: name, the state written by the store, the connection's own state. */
const mesh = (side: Side) =>
  side.page.evaluate(() => {
    const s = window.__VOICE__!.useVoiceStore.getState();
    return s
      .getCurrentSessionParticipants()
      .filter((p) => p.id !== s.localParticipant?.id)
      .map((p) => ({ name: p.name, state: p.connectionState, pc: p.peerConnection?.connectionState ?? null }))
      .sort((a, b) => a.name.localeCompare(b.name));
  });

/** How many of the side's lines hold each text, read at one moment. */
const counts = (side: Side, texts: string[]) =>
  side.page.evaluate((texts) => {
    const lines = (window as unknown as Lined).__consoleLines;
    return texts.map((t) => lines.filter((l) => l.includes(t)).length);
  }, texts);
const count = async (side: Side, text: string) => (await counts(side, [text]))[0];

/** Resolves once `side` has logged `text` at least `n` times. */
async function logged(side: Side, text: string, n: number): Promise<void> {
  await side.page.waitForFunction(([text, n]) => (window as unknown as Lined).__consoleLines.filter((l) => l.includes(text)).length >= n, [text, n] as const, {
    polling: 100,
  });
}

// A leg that fails (its consent checks starve on a loaded machine) is set up
// again by an ICE restart offer; those offers are not the negotiations counted here.
const RESTART = 'Restarting ICE for the connection';

it('three browsers reach a full mesh, swap a microphone in place, ignore outsiders and end together', async () => {
  const [ann, bob, cy] = await Promise.all(PEOPLE.slice(0, 3).map((p, i) => signedIn(browsers[i], p)));
  const eve = await signedIn(browsers[3], PEOPLE[3]);

  // Ann makes the session; the backend gives it its id.
  await ann.page.evaluate(() => window.__VOICE__!.useVoiceStore.getState().createSession('Raid night'));
  await ann.page.waitForFunction(() => window.__VOICE__!.useVoiceStore.getState().currentSession?.id.startsWith('vs_'));
  const sessionId = await ann.page.evaluate(() => window.__VOICE__!.useVoiceStore.getState().currentSession!.id);
  for (const side of [bob, cy]) {
    await side.page.evaluate(({ id, name }) => window.__VOICE__!.useVoiceStore.getState().joinSession(id, name), { id: sessionId, name: side.name });
  }

  // Three pairwise connections, each "connected" at both of its ends.
  const expected: [Side, string[]][] = [
    [ann, ['bob', 'cy']],
    [bob, ['ann', 'cy']],
    [cy, ['ann', 'bob']],
  ];
  const fullMesh = async () => {
    try {
      await Promise.all(
        expected.map(([side, names]) =>
          side.page.waitForFunction((names) => {
            const s = window.__VOICE__!.useVoiceStore.getState();
            const remote = s.getCurrentSessionParticipants().filter((p) => p.id !== s.localParticipant?.id);
            return (
              remote.length === names.length &&
              names.every((n) => remote.some((p) => p.name === n && p.connectionState === 'connected' && p.peerConnection?.connectionState === 'connected'))
            );
          }, names),
        ),
      );
    } catch (error) {
      throw new Error(`no full mesh: ${JSON.stringify(await Promise.all(expected.map(([side]) => mesh(side))))} (${String(error)})`);
    }
  };
  await fullMesh();
  // Each pair negotiated once: three offers in all, from the smaller id of each pair.
  // A side's offers and restarts are read together: a restart logs itself before its offer.
  const negotiations = async () => {
    let n = 0;
    for (const side of [ann, bob, cy]) {
      const [offers, restarts] = await counts(side, ['Sent WebRTC signal: offer', RESTART]);
      n += offers - restarts;
    }
    return n;
  };
  expect(await negotiations()).toBe(3);

  // The audio settings list the browser's fake devices.
  await ann.page.getByTitle('Audio Settings').click();
  const modal = ann.page.getByTestId('audio-settings-modal');
  await modal.waitFor();
  const inputs = await modal.getByTestId('audio-input-select').locator('option').allTextContents();
  const outputs = await modal.getByTestId('audio-output-select').locator('option').allTextContents();
  expect(inputs).toEqual(expect.arrayContaining(['Default Microphone', 'Fake Default Audio Input', 'Fake Audio Input 1', 'Fake Audio Input 2']));
  expect(outputs).toEqual(expect.arrayContaining(['Default Speakers', 'Fake Audio Output 1']));
  // Rows for Ann and her two legs; a leg may blink "disconnected" on a busy machine, so its row is awaited.
  await ann.page.waitForFunction(() => document.querySelectorAll('[data-testid="audio-settings-connection"]').length === 3);
  await ann.page.waitForFunction(
    () => [...document.querySelectorAll('[data-part="connection-state"]')].map((e) => e.textContent).join() === 'new,connected,connected',
  );

  // Choosing the second input in the modal swaps the sent track on both of Ann's connections, with no new offer.
  const senders = () =>
    ann.page.evaluate(() => {
      const s = window.__VOICE__!.useVoiceStore.getState();
      return s
        .getCurrentSessionParticipants()
        .filter((p) => p.peerConnection)
        .map((p) => {
          const pc = p.peerConnection!;
          const track = pc.getSenders().find((x) => x.track?.kind === 'audio')!.track!;
          return { id: track.id, label: track.label, live: track.readyState, signaling: pc.signalingState, sdp: pc.localDescription?.sdp.length };
        });
    });
  const annRestarts = await count(ann, RESTART);
  const before = await senders();
  expect(new Set(before.map((b) => b.id)).size).toBe(1);
  const oldTrackId = before[0].id;
  const input1 = await modal.getByTestId('audio-input-select').locator('option', { hasText: 'Fake Audio Input 1' }).getAttribute('value');
  await modal.getByTestId('audio-input-select').selectOption(input1!);
  await ann.page.waitForFunction((old) => {
    const s = window.__VOICE__!.useVoiceStore.getState();
    return s.localStream?.getAudioTracks()[0]?.label === 'Fake Audio Input 1' && s.localStream.getAudioTracks()[0].id !== old;
  }, oldTrackId);
  const after = await senders();
  await logged(ann, 'Replaced audio tracks in 2 peer connections', 1);
  // Ann offers on both her legs: unless she restarted one meanwhile, their descriptions are the ones from before.
  const same = (await count(ann, RESTART)) === annRestarts;
  expect(after).toHaveLength(2);
  for (const [k, s] of after.entries()) {
    expect(s).toMatchObject({ label: 'Fake Audio Input 1', live: 'live' });
    if (same) expect(s).toMatchObject({ signaling: 'stable', sdp: before[k].sdp });
    expect(s.id).not.toBe(oldTrackId);
  }
  expect(await negotiations()).toBe(3);
  expect(await ann.page.evaluate(() => window.__VOICE__!.useVoiceStore.getState().selectedInputDevice)).toBe(input1);
  expect(await count(ann, 'Replaced audio tracks in 2 peer connections')).toBe(1);
  shot('audio-settings-modal', await ann.page.screenshot());
  await modal.getByText('Close', { exact: true }).click();

  // Signals from outside the session. Eve is no member: the backend refuses her signal.
  const annId = await ann.page.evaluate(() => window.__VOICE__!.useVoiceStore.getState().localParticipant!.id);
  const bobId = await bob.page.evaluate(() => window.__VOICE__!.useVoiceStore.getState().localParticipant!.id);
  await eve.page.evaluate(
    ({ sid, target }) =>
      window.__VOICE_TEST__!.socket.getState().sendMessage({
        type: 'webrtc_signal',
        data: {
          signal_type: 'offer',
          target_participant_id: target,
          source_participant_id: 'user_1_eve',
          session_id: sid,
          signal_data: { type: 'offer', sdp: 'v=0' },
        },
      }),
    { sid: sessionId, target: annId },
  );
  await eve.page.waitForFunction(() =>
    window
      .__VOICE_TEST__!.socket.getState()
      .messages.some((m) => m.type === 'error' && (m.data as { error?: string })?.error === 'Not a participant of this session'),
  );
  // A backend that passes forged signals on anyway: from an unknown source, and from Bob but for another session.
  const pcsBefore = await ann.page.evaluate(() => {
    const s = window.__VOICE__!.useVoiceStore.getState();
    (window as unknown as { __pcs: unknown[] }).__pcs = s.getCurrentSessionParticipants().map((p) => p.peerConnection);
    return s.getCurrentSessionParticipants().length;
  });
  const answersBefore = await count(ann, 'Sent WebRTC signal: answer');
  const bobOffer = { type: 'offer', sdp: 'v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n' };
  for (const [sid, source] of [
    [sessionId, 'user_1_intruder'],
    ['vs_elsewhere', bobId],
  ]) {
    const r = await srv.control('POST', '/__control/voice/signal', {
      username: 'ann',
      data: {
        signal_type: 'WebRTCSignal',
        session_id: sid,
        participant_id: annId,
        data: { signal_type: 'offer', source_participant_id: source, target_participant_id: annId, signal_data: bobOffer },
      },
    });
    expect(r.status).toBe(200);
  }
  await logged(ann, 'Ignoring WebRTC signal', 2);
  expect(await count(ann, 'Ignoring WebRTC signal')).toBe(2);
  const unchanged = await ann.page.evaluate(() => {
    const s = window.__VOICE__!.useVoiceStore.getState();
    const pcs = (window as unknown as { __pcs: unknown[] }).__pcs;
    return s.getCurrentSessionParticipants().every((p, k) => p.peerConnection === pcs[k]) && s.getCurrentSessionParticipants().length;
  });
  expect(unchanged).toBe(pcsBefore);
  expect(await count(ann, 'Sent WebRTC signal: answer')).toBe(answersBefore);
  // The whole mesh is up after the swap and the forged signals, on the connections it had.
  await fullMesh();
  expect(await negotiations()).toBe(3);

  // Cy leaves: the others drop Cy. Ann, the creator, leaves: the session ends for Bob.
  await cy.page.evaluate(() => window.__VOICE__!.useVoiceStore.getState().leaveSession());
  for (const side of [ann, bob]) await side.page.waitForFunction(() => window.__VOICE__!.useVoiceStore.getState().getCurrentSessionParticipants().length === 2);
  await ann.page.evaluate(() => window.__VOICE__!.useVoiceStore.getState().leaveSession());
  await bob.page.waitForFunction(() => window.__VOICE__!.useVoiceStore.getState().currentSession === null);
  expect(await count(bob, 'Session ended because the creator left')).toBe(1);
  // No call or session uses a microphone any more: every capture and detector is gone.
  for (const side of [ann, bob, cy]) {
    const held = await side.page.evaluate(() => {
      const v = window.__VOICE__!;
      const s = v.useVoiceStore.getState();
      return { stream: s.localStream, analyser: s.audioAnalyser, manager: v.permissionManager.currentStream };
    });
    expect(held, side.name).toEqual({ stream: null, analyser: null, manager: null });
  }
  // Signalling went by in the logs by type and target only.
  for (const side of [ann, bob, cy])
    expect(
      await side.page.evaluate(() => (window as unknown as Lined).__consoleLines.some((l) => /a=fingerprint|a=ice-ufrag|candidate:\d/.test(l))),
      side.name,
    ).toBe(false);
  for (const side of [ann, bob, cy, eve]) await side.page.close();
  // Four browsers with live audio: on two busy cores the walk through it takes over a minute.
}, 180_000);
