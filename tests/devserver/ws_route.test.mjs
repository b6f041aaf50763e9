// The devserver's /ws: authentication with the session token, subscriptions,
// delivery of bus events in the {data, event_type, timestamp} form, the
// relay of addressed frames with the sender taken from the socket, the
// client frame cap and the close knob.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startDevServer } from '../e2e/devserver.mjs';

const accounts = [
  { username: 'ann', email: 'ann@example.org', password: 'ann-secret', id: 7 },
  { username: 'bob', email: 'bob@example.org', password: 'bob-secret', id: 9 },
];

async function login(srv, username, password) {
  const r = await fetch(srv.httpUrl + '/api/auth/login', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username, password }),
  });
  return (await r.json()).data.token;
}

// A socket with its received frames (raw text) and a way to wait for one.
async function open(srv) {
  const ws = new WebSocket(srv.wsUrl + '/ws');
  const texts = [];
  const waiters = [];
  ws.addEventListener('message', (e) => {
    texts.push(e.data);
    for (const w of [...waiters]) w();
  });
  const closed = new Promise((res) => ws.addEventListener('close', (e) => res(e.code)));
  await new Promise((res, rej) => { ws.addEventListener('open', res); ws.addEventListener('error', rej); });
  const frames = () => texts.map((t) => JSON.parse(t));
  async function next(type, timeout = 3000) {
    const end = Date.now() + timeout;
    for (;;) {
      const hit = frames().find((f) => f.event_type === type);
      if (hit) return hit;
      if (Date.now() > end) throw new Error(`no ${type} frame; got ${texts.join(' | ')}`);
      await new Promise((r) => { waiters.push(r); setTimeout(r, 50); });
    }
  }
  return { ws, texts, frames, next, closed, send: (o) => ws.send(typeof o === 'string' ? o : JSON.stringify(o)) };
}

async function signedIn(srv, username, password, types = ['server_status', 'NewChatMessage', 'FriendStatusChange', 'NewFriendRequest']) {
  const s = await open(srv);
  s.send({ action: 'authenticate', token: await login(srv, username, password) });
  await s.next('auth_success');
  s.send({ action: 'subscribe', subscription_types: types });
  await s.next('subscribed');
  return s;
}

test('authentication: refused tokens and frames before it get errors, the socket stays; a good token succeeds', async () => {
  const srv = await startDevServer({ cert: 'none', accounts });
  try {
    const s = await open(srv);
    s.send({ action: 'subscribe', subscription_types: ['server_status'] });
    s.send({ type: 'anything', data: {} });
    s.send('not json');
    s.send({ action: 'authenticate', token: 'forged.token.value' });
    const refused = await s.next('auth_error');
    assert.deepEqual(refused.data, { error: 'Invalid or expired token' });
    const errors = s.frames().filter((f) => f.event_type === 'error').map((f) => f.data.error);
    assert.deepEqual(errors, ['Not authenticated', 'Not authenticated', 'Invalid frame: expected a JSON object']);

    s.send({ action: 'authenticate', token: await login(srv, 'ann', 'ann-secret') });
    const ok = await s.next('auth_success');
    assert.deepEqual(ok.data, { user_id: 7, username: 'ann' });
    // The envelope's keys in ascending order, the time as RFC 3339 UTC.
    const raw = s.texts.find((t) => t.includes('auth_success'));
    assert.deepEqual(Object.keys(JSON.parse(raw)), ['data', 'event_type', 'timestamp']);
    assert.match(ok.timestamp, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z$/);

    // Someone else's token on the same socket does not switch the account.
    s.send({ action: 'authenticate', token: await login(srv, 'bob', 'bob-secret') });
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(s.frames().filter((f) => f.event_type === 'auth_success').length, 1);
    assert.equal(s.frames().at(-1).data.error, 'This connection is already authenticated as another user');

    s.send({ action: 'subscribe', subscription_types: ['server_status', 'NewChatMessage', 'NoSuchEvent'] });
    assert.deepEqual((await s.next('subscribed')).data.subscription_types, ['server_status', 'NewChatMessage']);
    const status = await s.next('server_status');
    assert.equal(status.data.online, true);
    assert.equal(status.data.players, 1);
    for (const k of ['maxPlayers', 'uptime', 'version', 'lastUpdate']) assert.ok(k in status.data, k);
    s.ws.close(1000);
  } finally {
    await srv.stop();
  }
});

test('bus events reach only the addressed account, and only for subscribed types', async () => {
  const srv = await startDevServer({ cert: 'none', accounts });
  try {
    const ann = await signedIn(srv, 'ann', 'ann-secret', ['NewChatMessage']);
    const bob = await signedIn(srv, 'bob', 'bob-secret');
    const publish = (username, event_type, data) => srv.control('POST', '/__control/events', { username, event_type, data });
    assert.equal((await publish('ann', 'FriendStatusChange', { user_id: 9, status: 'away' })).status, 200);
    assert.equal((await publish('ann', 'NewChatMessage', { message: { id: 'm1', content: 'hi' } })).status, 200);
    assert.equal((await publish('bob', 'FriendStatusChange', { user_id: 7, status: 'online' })).status, 200);
    const chat = await ann.next('NewChatMessage');
    assert.deepEqual(chat.data, { message: { id: 'm1', content: 'hi' } });
    assert.deepEqual((await bob.next('FriendStatusChange')).data, { user_id: 7, status: 'online' });
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(ann.frames().some((f) => f.event_type === 'FriendStatusChange'), false, 'not subscribed');
    assert.equal(bob.frames().some((f) => f.event_type === 'NewChatMessage'), false, 'not addressed');
  } finally {
    await srv.stop();
  }
});

test('the other side accepting, removing or blocking reaches a socket subscribed to those changes', async () => {
  const srv = await startDevServer({ cert: 'none', accounts });
  try {
    const types = ['FriendRequestAccepted', 'FriendRemoved'];
    const ann = await signedIn(srv, 'ann', 'ann-secret', types);
    assert.deepEqual((await ann.next('subscribed')).data.subscription_types, types);
    const annToken = await login(srv, 'ann', 'ann-secret');
    const bobToken = await login(srv, 'bob', 'bob-secret');
    const api = (token, method, path, body) =>
      fetch(srv.httpUrl + path, {
        method,
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      }).then(async (r) => ({ status: r.status, body: await r.json() }));
    const sent = await api(annToken, 'POST', '/api/friends/requests', { to_username: 'bob' });
    assert.equal(sent.status, 201);
    assert.equal((await api(bobToken, 'POST', `/api/friends/request/${sent.body.data.id}/respond`, { action: 'Accept' })).status, 200);
    assert.equal((await ann.next('FriendRequestAccepted')).data.user_id, 9);
    assert.equal((await api(bobToken, 'POST', '/api/friends/block/ann')).status, 200);
    assert.equal((await ann.next('FriendRemoved')).data.user_id, 9);
  } finally {
    await srv.stop();
  }
});

test('addressed frames are relayed with the sender stamped from the socket, never as sent', async () => {
  const srv = await startDevServer({ cert: 'none', accounts });
  try {
    assert.equal(
      (await srv.control('POST', '/__control/ws/frames', { type: 'poke', to_field: 'callee_id', sender_id_field: 'caller_id', sender_name_field: 'caller_name' })).status,
      200,
    );
    const ann = await signedIn(srv, 'ann', 'ann-secret');
    const bob = await signedIn(srv, 'bob', 'bob-secret');
    // Ann claims to be someone else; bob gets her real id and name.
    ann.send({ type: 'poke', data: { callee_id: '9', caller_id: '1', caller_name: 'admin', note: 'x' } });
    const got = await bob.next('poke');
    assert.deepEqual(got.data, { callee_id: '9', caller_id: '7', caller_name: 'ann', note: 'x' });
    assert.equal('type' in got, false);

    const bad = [
      [{ type: 'poke', data: { caller_id: '7' } }, 'Frame data needs a user id in callee_id'],
      [{ type: 'poke', data: { callee_id: '7' } }, 'A frame cannot be addressed to its sender'],
      [{ type: 'poke', data: 'text' }, 'Frame data must be an object'],
      [{ type: 'no_such_frame', data: {} }, 'Unknown frame type: no_such_frame'],
    ];
    for (const [frame] of bad) ann.send(frame);
    const end = Date.now() + 3000;
    while (ann.frames().filter((f) => f.event_type === 'error').length < bad.length && Date.now() < end) await new Promise((r) => setTimeout(r, 20));
    assert.deepEqual(ann.frames().filter((f) => f.event_type === 'error').map((f) => f.data.error), bad.map((b) => b[1]));
  } finally {
    await srv.stop();
  }
});

test('the close knob closes with 1000, 1011 or drops the connection (1006); an oversized frame gets 1009', async () => {
  const srv = await startDevServer({ cert: 'none', accounts });
  try {
    for (const code of [1000, 1011, 1006]) {
      const ann = await signedIn(srv, 'ann', 'ann-secret');
      const bob = await signedIn(srv, 'bob', 'bob-secret');
      const r = await srv.control('POST', '/__control/ws', { close: code, username: 'ann' });
      assert.equal(r.json.closed, 1);
      assert.equal(await ann.closed, code);
      bob.ws.close(1000);
      assert.equal(await bob.closed, 1000);
    }
    assert.equal((await srv.control('POST', '/__control/ws', { close: 1234 })).status, 400);

    const big = await open(srv);
    big.send('x'.repeat(70 * 1024));
    assert.equal(await big.closed, 1009);

    // A status fault on the path refuses the upgrade itself.
    await srv.setFaults({ path: '/ws', status: 503 });
    await assert.rejects(open(srv));
    await srv.control('DELETE', '/__control/faults');
    (await open(srv)).ws.close();
  } finally {
    await srv.stop();
  }
});

test('the social routes reach the sockets: a friend request, presence of a signed-in socket, a chat message', async () => {
  const srv = await startDevServer({ cert: 'none', accounts });
  try {
    const api = async (token, method, path, body) => {
      const r = await fetch(srv.httpUrl + path, {
        method,
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return { status: r.status, json: await r.json() };
    };
    const annToken = await login(srv, 'ann', 'ann-secret');
    const bobToken = await login(srv, 'bob', 'bob-secret');
    const ann = await signedIn(srv, 'ann', 'ann-secret');
    assert.equal((await api(bobToken, 'POST', '/api/friends/requests', { to_username: 'ann', message: 'hi' })).status, 201);
    const request = (await ann.next('NewFriendRequest')).data.request;
    assert.equal((await api(annToken, 'POST', `/api/friends/request/${request.id}/respond`, { action: 'Accept' })).status, 200);

    // Bob's socket signing in tells his friend Ann.
    const bob = await signedIn(srv, 'bob', 'bob-secret');
    const end = Date.now() + 3000;
    while (!ann.frames().some((f) => f.event_type === 'FriendStatusChange' && f.data.user_id === 9 && /online/i.test(f.data.status)) && Date.now() < end)
      await new Promise((r) => setTimeout(r, 20));
    assert.ok(ann.frames().some((f) => f.event_type === 'FriendStatusChange' && f.data.user_id === 9), ann.texts.join('\n'));

    assert.equal((await api(bobToken, 'POST', '/api/messages/send', { recipient_id: 7, content: 'hello ann', message_type: 'text' })).status, 201);
    const chat = (await ann.next('NewChatMessage')).data.message;
    assert.equal(chat.sender_id, 9);
    assert.equal(chat.recipient_id, 7);
    assert.equal(chat.content, 'hello ann');
    // The sender's own socket gets it back as well.
    assert.equal((await bob.next('NewChatMessage')).data.message.content, 'hello ann');

    // Bob's socket going away makes him offline for Ann.
    bob.ws.close(1000);
    await bob.closed;
    const end2 = Date.now() + 3000;
    while (!ann.frames().some((f) => f.event_type === 'FriendStatusChange' && f.data.user_id === 9 && /offline/i.test(f.data.status)) && Date.now() < end2)
      await new Promise((r) => setTimeout(r, 20));
    assert.ok(ann.frames().some((f) => f.event_type === 'FriendStatusChange' && /offline/i.test(f.data.status)), ann.texts.join('\n'));
  } finally {
    await srv.stop();
  }
});
