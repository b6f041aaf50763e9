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
