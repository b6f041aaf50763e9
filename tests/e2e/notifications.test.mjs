// A notification raised in the main window of the shipped launcher is shown
// by its service and recorded in notifications.db; dismissing and clicking
// mark the row. The service is reached through the page's own component
// tree (React keeps its fibres on the DOM nodes), so the shipped bundle
// carries no test hook.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { App, makeHome, realLauncher, shoot, until } from './harness.mjs';

// Finds the notification context value above the page's first rendered node.
const FIND_SERVICE = `(() => {
  const seen = new Set();
  for (const el of document.querySelectorAll('#root *')) {
    const key = Object.keys(el).find((k) => k.startsWith('__reactFiber$'));
    for (let f = key && el[key]; f && !seen.has(f); f = f.return) {
      seen.add(f);
      const v = f.memoizedProps && f.memoizedProps.value;
      if (v && v.service && typeof v.service.notify === 'function') return v.service;
    }
  }
  return null;
})()`;

function rows(db) {
  const out = execFileSync('sqlite3', ['-json', db, 'SELECT id, notification_type, title, message, priority, duration, sound_played, metadata, dismissed_at, clicked_at, action_taken FROM notifications ORDER BY timestamp'], {
    encoding: 'utf8',
  });
  return out.trim() ? JSON.parse(out) : [];
}

test('a notification in the main window is shown, recorded, then marked dismissed and clicked', async () => {
  const home = makeHome();
  const app = await App.start(home, { binary: realLauncher });
  try {
    const main = await app.page('/index.html');
    await until(async () => (await main.eval(`${FIND_SERVICE} !== null`)).value, 'the notification service in the page');
    const db = join(home.appData, 'notifications.db');

    const shown = await main.eval(`(async () => {
      const s = ${FIND_SERVICE};
      const a = await s.notify({ title: 'Build ready', message: '<b>Torvanis</b> 1.2 is in', variant: 'success', duration: 0 });
      const b = await s.notify({ type: 'message', title: 'New Message', message: 'Ann: hi', duration: 0 });
      return { a, b, visible: s.getNotifications().map((n) => n.id) };
    })()`);
    const { a, b, visible } = shown.value;
    assert.deepEqual(visible.sort(), [a, b].sort());

    await until(() => existsSync(db) && rows(db).length === 2, 'two rows in notifications.db');
    const [first, second] = rows(db);
    assert.deepEqual(
      { id: first.id, type: first.notification_type, title: first.title, message: first.message, priority: first.priority, sound: first.sound_played, metadata: first.metadata },
      { id: a, type: 'toast', title: 'Build ready', message: '<b>Torvanis</b> 1.2 is in', priority: 'normal', sound: 'success', metadata: '{"variant":"success"}' },
    );
    assert.equal(second.notification_type, 'message');
    assert.equal(second.sound_played, 'message');
    assert.equal(first.dismissed_at, null);

    await main.eval(`(async () => { const s = ${FIND_SERVICE}; await s.dismiss(${JSON.stringify(a)}); await s.trackNotificationClick(${JSON.stringify(b)}, 'reply'); })()`);
    await until(() => {
      const [x, y] = rows(db);
      return x.dismissed_at && y.clicked_at;
    }, 'the dismissal and the click in notifications.db');
    const [x, y] = rows(db);
    assert.match(x.dismissed_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00$/);
    assert.equal(y.action_taken, 'reply');
    assert.equal(y.dismissed_at, null);
    assert.deepEqual((await main.eval(`${FIND_SERVICE}.getNotifications().map((n) => n.id)`)).value, [b]);
  } finally {
    await app.stop();
    home.remove();
  }
});

// Nobody has clicked or typed in the window yet: the sound still plays. The
// page's audio context runs from the start, and the element of the sound
// has started (it is playing, or has played); the row is in the file.
test('a notification raised before any input plays its sound and is recorded', async () => {
  const home = makeHome();
  const app = await App.start(home, { binary: realLauncher });
  try {
    const main = await app.page('/index.html');
    await until(async () => (await main.eval(`${FIND_SERVICE} !== null`)).value, 'the notification service in the page');
    const db = join(home.appData, 'notifications.db');

    const heard = (await main.eval(`(async () => {
      const s = ${FIND_SERVICE};
      // The sound layer starts with the first sound, with no input before it.
      const id = await s.notify({ type: 'message', title: 'New Message', message: 'Ann: before any input', duration: 0 });
      const sounds = s.deps.sounds().started();
      if (!sounds) return { error: 'no sound layer after the first sound' };
      await sounds.ready;
      const el = sounds.elements.get('message');
      return {
        id,
        after: sounds.getStatus().audioContextState,
        unlocked: sounds.getStatus().isUnlocked,
        element: el ? { started: !el.paused || el.played.length > 0, error: el.error ? el.error.code : null, tone: el.src.startsWith('data:') } : null,
      };
    })().catch((e) => ({ error: String(e && e.stack || e) }))`)).value;
    assert.equal(heard.error, undefined);
    assert.equal(heard.after, 'running', 'the audio context runs with no input');
    assert.equal(heard.unlocked, true);
    assert.deepEqual(heard.element, { started: true, error: null, tone: false }, 'the message sound\'s own file started');

    await until(() => existsSync(db) && rows(db).some((r) => r.id === heard.id), 'the row in notifications.db');
    const row = rows(db).find((r) => r.id === heard.id);
    assert.equal(row.sound_played, 'message');
    assert.equal(row.message, 'Ann: before any input');
    await shoot(main, 'notification-sound-before-input');
  } finally {
    await app.stop();
    home.remove();
  }
});
