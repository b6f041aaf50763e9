// The call frames of the devserver's /ws: each reaches the other account of
// the call, with the fields that name the sender rewritten from the socket's
// account whatever the client put there; a frame without its receiver or
// addressed to its sender goes nowhere.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startDevServer } from '../e2e/devserver.mjs';

const accounts = [
  { username: 'ann', email: 'ann@example.org', password: 'ann-secret', id: 7 },
  { username: 'bob', email: 'bob@example.org', password: 'bob-secret', id: 9 },
];

async function signedIn(srv, username, password) {
  const r = await fetch(srv.httpUrl + '/api/auth/login', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username, password }),
  });
  const token = (await r.json()).data.token;
  const ws = new WebSocket(srv.wsUrl + '/ws');
  const frames = [];
  ws.addEventListener('message', (e) => frames.push(JSON.parse(e.data)));
  await new Promise((res, rej) => { ws.addEventListener('open', res); ws.addEventListener('error', rej); });
  ws.send(JSON.stringify({ action: 'authenticate', token }));
  const next = async (type, timeout = 3000) => {
    const end = Date.now() + timeout;
    for (;;) {
      const i = frames.findIndex((f) => f.event_type === type);
      if (i >= 0) return frames.splice(i, 1)[0];
      if (Date.now() > end) throw new Error(`no ${type}; got ${JSON.stringify(frames)}`);
      await new Promise((r) => setTimeout(r, 20));
    }
  };
  await next('auth_success');
  return { ws, frames, next, send: (o) => ws.send(JSON.stringify(o)) };
}

test('call frames go to the other account with the sender stamped from the socket', async () => {
  const srv = await startDevServer({ cert: 'none', accounts });
  try {
    const ann = await signedIn(srv, 'ann', 'ann-secret');
    const bob = await signedIn(srv, 'bob', 'bob-secret');
    // Ann claims to be someone else in every frame; the relay says who she is.
    const cases = [
      ['call_initiate', { call_id: 'c1', caller_id: '1', callee_id: '9', caller_name: 'admin', callee_name: 'bob' },
        { call_id: 'c1', caller_id: '7', callee_id: '9', caller_name: 'ann', callee_name: 'bob' }],
      ['call_signal', { call_id: 'c1', caller_id: '1', callee_id: '9', caller_name: 'admin', ice_candidate: { candidate: 'x' } },
        { call_id: 'c1', caller_id: '7', callee_id: '9', caller_name: 'ann', ice_candidate: { candidate: 'x' } }],
      // The optional microphone note beside an offer passes as it came.
      ['call_signal', { call_id: 'c1', caller_id: '7', callee_id: '9', webrtc_offer: { type: 'offer', sdp: 'v=0' }, has_microphone: false },
        { call_id: 'c1', caller_id: '7', callee_id: '9', caller_name: 'ann', webrtc_offer: { type: 'offer', sdp: 'v=0' }, has_microphone: false }],
      ['call_end', { call_id: 'c1', caller_id: '1', callee_id: '9' },
        { call_id: 'c1', caller_id: '7', callee_id: '9', caller_name: 'ann' }],
    ];
    for (const [type, sent, got] of cases) {
      ann.send({ type, data: sent });
      assert.deepEqual((await bob.next(type)).data, got, type);
    }
    // Answers copy the initiation: the caller receives them, the callee is their sender.
    for (const type of ['call_accept', 'call_decline']) {
      bob.send({ type, data: { call_id: 'c1', caller_id: '7', callee_id: '1', caller_name: 'ann' } });
      assert.deepEqual((await ann.next(type)).data, { call_id: 'c1', caller_id: '7', callee_id: '9', caller_name: 'ann' }, type);
    }
    // No receiver, or oneself: an error to the sender and nothing to anyone else.
    ann.send({ type: 'call_signal', data: { call_id: 'c1', caller_id: '7' } });
    ann.send({ type: 'call_end', data: { call_id: 'c1', callee_id: '7' } });
    assert.ok((await ann.next('error')).data.error);
    assert.ok((await ann.next('error')).data.error);
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(bob.frames.filter((f) => f.event_type.startsWith('call_')).length, 0);
    ann.ws.close();
    bob.ws.close();
  } finally {
    await srv.stop();
  }
});

const control = async (srv, method, path, body) => {
  const r = await fetch(srv.httpUrl + path, { method, headers: { 'Content-Type': 'application/json' }, body: body && JSON.stringify(body) });
  return r.json();
};
const quiet = (ms = 300) => new Promise((r) => setTimeout(r, ms));
const callFrames = (who) => who.frames.filter((f) => f.event_type.startsWith('call_'));

test("the first answer of a ring tells the callee's other sockets, once; a later answer is still relayed", async () => {
  const srv = await startDevServer({ cert: 'none', accounts });
  try {
    const ann = await signedIn(srv, 'ann', 'ann-secret');
    const home = await signedIn(srv, 'bob', 'bob-secret');
    const laptop = await signedIn(srv, 'bob', 'bob-secret');
    ann.send({ type: 'call_initiate', data: { call_id: 'c2', caller_id: '7', callee_id: '9', caller_name: 'ann' } });
    await home.next('call_initiate');
    await laptop.next('call_initiate');
    const ring = { call_id: 'c2', caller_id: '7', callee_id: '9', caller_name: 'ann' };
    home.send({ type: 'call_accept', data: ring });
    await ann.next('call_accept');
    assert.deepEqual((await laptop.next('call_answered_elsewhere')).data, { answer: 'accept', call_id: 'c2', callee_id: '9', caller_id: '7' });
    // The stale ring's decline still reaches the caller (whose call no longer rings), and tells nobody else.
    laptop.send({ type: 'call_decline', data: ring });
    await ann.next('call_decline');
    await quiet();
    assert.deepEqual([callFrames(home), callFrames(laptop), callFrames(ann)], [[], [], []]);

    // The knob holds the notice back.
    assert.equal((await control(srv, 'POST', '/__control/calls', { answered_elsewhere_delay_ms: 700 })).answered_elsewhere_delay_ms, 700);
    const sent = Date.now();
    laptop.send({ type: 'call_decline', data: { ...ring, call_id: 'c3' } });
    await ann.next('call_decline');
    const note = await home.next('call_answered_elsewhere', 5000);
    assert.ok(Date.now() - sent >= 650, `the notice came after ${Date.now() - sent} ms`);
    assert.equal(note.data.answer, 'decline');
    await control(srv, 'POST', '/__control/calls', { answered_elsewhere_delay_ms: 0 });
    assert.equal((await control(srv, 'POST', '/__control/calls', { answered_elsewhere_delay_ms: -1 })).error !== undefined, true);
    for (const s of [ann, home, laptop]) s.ws.close();
  } finally {
    await srv.stop();
  }
});

test('no call frame passes between a blocker and the blocked, either way; the blocked caller hears nothing', async () => {
  const srv = await startDevServer({ cert: 'none', accounts });
  try {
    const ann = await signedIn(srv, 'ann', 'ann-secret');
    const bob = await signedIn(srv, 'bob', 'bob-secret');
    const r = await fetch(srv.httpUrl + '/api/auth/login', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username: 'ann', password: 'ann-secret' }),
    });
    const token = (await r.json()).data.token;
    const blocked = await fetch(srv.httpUrl + '/api/friends/block/bob', { method: 'POST', headers: { Authorization: `Bearer ${token}` } });
    assert.equal(blocked.status, 200);
    const data = { call_id: 'c4', caller_id: '9', callee_id: '7', caller_name: 'bob' };
    for (const type of ['call_initiate', 'call_signal', 'call_end']) bob.send({ type, data });
    for (const type of ['call_accept', 'call_decline']) bob.send({ type, data: { call_id: 'c5', caller_id: '7', callee_id: '9' } });
    ann.send({ type: 'call_initiate', data: { call_id: 'c6', caller_id: '7', callee_id: '9', caller_name: 'ann' } });
    await quiet(500);
    assert.deepEqual(callFrames(ann), []);
    assert.deepEqual(callFrames(bob), []);
    // As for a call to an account without a socket: no error either.
    assert.deepEqual([ann.frames, bob.frames].map((fs) => fs.filter((f) => f.event_type === 'error')), [[], []]);
    assert.equal((await control(srv, 'GET', '/__control/calls')).dropped_blocked, 6);
    ann.ws.close();
    bob.ws.close();
  } finally {
    await srv.stop();
  }
});

test("a busy sign-in's decline waits while another sign-in of the account may still answer", async () => {
  const srv = await startDevServer({ cert: 'none', accounts });
  try {
    const ann = await signedIn(srv, 'ann', 'ann-secret');
    const home = await signedIn(srv, 'bob', 'bob-secret');
    const laptop = await signedIn(srv, 'bob', 'bob-secret');
    const ring = (call_id) => ({ call_id, caller_id: '7', callee_id: '9', caller_name: 'ann' });
    home.send({ type: 'call_decline', data: { ...ring('c7'), busy: true } });
    await quiet();
    assert.deepEqual([callFrames(ann), callFrames(laptop)], [[], []], 'the busy decline held, the other ring goes on');
    laptop.send({ type: 'call_accept', data: ring('c7') });
    await ann.next('call_accept');
    assert.equal((await home.next('call_answered_elsewhere')).data.answer, 'accept');
    // Busy everywhere: the caller is told once the last sign-in said so.
    home.send({ type: 'call_decline', data: { ...ring('c8'), busy: true } });
    await quiet();
    assert.deepEqual(callFrames(ann), []);
    laptop.send({ type: 'call_decline', data: { ...ring('c8'), busy: true } });
    assert.equal((await ann.next('call_decline')).data.busy, true);
    for (const s of [ann, home, laptop]) s.ws.close();
  } finally {
    await srv.stop();
  }
});
