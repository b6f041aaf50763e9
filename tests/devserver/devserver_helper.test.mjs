// The e2e tests' devserver helper, and the WebSocket upgrade on the shared
// port (node's own fetch and WebSocket as the clients).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDevServer } from '../e2e/devserver.mjs';

test('the helper starts a server that signs in, serves a build and is gone after stop', async () => {
  const build = mkdtempSync(join(tmpdir(), 'vyr-build-'));
  mkdirSync(join(build, 'Data'));
  writeFileSync(join(build, 'Data', 'a.MPQ'), 'abc');
  const srv = await startDevServer({
    buildDir: build,
    accounts: [{ username: 'ann', email: 'ann@example.org', password: 'ann-secret' }],
  });
  try {
    const login = await fetch(srv.httpUrl + '/api/auth/login', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ password: 'ann-secret', username: 'ann' }),
    });
    assert.equal(login.status, 200);
    const { data } = await login.json();
    assert.equal(data.username, 'ann');
    const friends = await fetch(srv.httpUrl + '/api/friends', { headers: { Authorization: `Bearer ${data.token}` } });
    assert.equal(friends.status, 200, 'past the bearer check');
    assert.deepEqual(await friends.json(), { data: [], success: true });

    const manifest = await (await fetch(srv.httpUrl + '/manifest.json')).json();
    assert.equal(manifest.files['Data/a.MPQ'].url, srv.httpUrl + '/files/Data/a.MPQ');
    assert.equal(await (await fetch(manifest.files['Data/a.MPQ'].url)).text(), 'abc');

    assert.equal((await srv.setFaults({ path: '/latest.json', status: 500, body: 'boom' })).status, 200);
    const failed = await fetch(srv.httpUrl + '/latest.json');
    assert.equal(failed.status, 500);
    assert.equal(await failed.text(), 'boom');
    const counters = await srv.counters();
    assert.equal(counters.per_path['/latest.json'], 1);
    const logged = await srv.requests();
    assert.deepEqual(logged.map((r) => r.path), ['/api/auth/login', '/api/friends', '/manifest.json', '/files/Data/a.MPQ', '/latest.json']);
    assert.equal(logged[0].body, '{"password":"ann-secret","username":"ann"}');
  } finally {
    await srv.stop();
    rmSync(build, { recursive: true, force: true });
  }
  assert.ok(srv.exited);
  await assert.rejects(fetch(srv.httpUrl + '/latest.json'));
});

test('a WebSocket route answers on the same port as HTTP', async () => {
  const srv = await startDevServer({ cert: 'none' });
  try {
    const ws = new WebSocket(srv.wsUrl + '/__control/ws/echo');
    const frames = [];
    const closed = new Promise((res) => ws.addEventListener('close', (e) => res(e.code)));
    ws.addEventListener('message', (e) => frames.push(e.data));
    await new Promise((res, rej) => { ws.addEventListener('open', res); ws.addEventListener('error', rej); });
    ws.send('{"type":"ping"}');
    ws.send('second');
    while (frames.length < 2) await new Promise((r) => setTimeout(r, 10));
    assert.deepEqual(frames, ['{"type":"ping"}', 'second']);
    ws.send('close');
    assert.equal(await closed, 1000);
    // An unknown WebSocket path is refused like any unknown path.
    const bad = new WebSocket(srv.wsUrl + '/ws/nothing');
    await new Promise((res) => bad.addEventListener('error', res));
  } finally {
    await srv.stop();
  }
});

test('a restart keeps or changes the signing key as asked, and a hanging path answers nothing', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'vyr-key-'));
  const accounts = [{ username: 'ann', email: 'ann@example.org', password: 'ann-secret', id: 3 }];
  const signIn = async (srv) => {
    const r = await fetch(srv.httpUrl + '/api/auth/login', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ password: 'ann-secret', username: 'ann' }),
    });
    return (await r.json()).data.token;
  };
  const refresh = async (srv, token) =>
    (await fetch(srv.httpUrl + '/api/auth/refresh', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ token }),
    })).status;
  try {
    const keyFile = join(dir, 'key');
    let srv = await startDevServer({ cert: 'none', accounts, tokenKeyFile: keyFile });
    const token = await signIn(srv);
    const port = srv.port;
    await srv.stop();
    srv = await startDevServer({ cert: 'none', accounts, tokenKeyFile: keyFile, port });
    assert.equal(srv.port, port);
    assert.equal(await refresh(srv, token), 200, 'the same key: the token of the run before still holds');
    await srv.stop();
    srv = await startDevServer({ cert: 'none', accounts, port });
    assert.equal(await refresh(srv, token), 401, 'a new key refuses it');

    await srv.setFaults({ path: '/api/auth/login', hang: true });
    const silent = await fetch(srv.httpUrl + '/api/auth/login', { method: 'POST', body: '{}', signal: AbortSignal.timeout(1500) })
      .then(() => 'answered', (e) => e.name);
    assert.equal(silent, 'TimeoutError');
    await srv.stop();
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
