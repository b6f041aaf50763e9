// The voice sessions of the devserver's /ws: a session made, joined up to its
// limit, its news to the members, WebRTC signals only between members with
// the source taken from the sender's own participant, leaving (one's own
// participant only; the creator ends it) and a dropped socket leaving too.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startDevServer } from '../e2e/devserver.mjs';

const accounts = [
  { username: 'ann', email: 'ann@example.org', password: 'ann-secret', id: 7 },
  { username: 'bob', email: 'bob@example.org', password: 'bob-secret', id: 9 },
  { username: 'cy', email: 'cy@example.org', password: 'cy-secret', id: 11 },
  { username: 'dee', email: 'dee@example.org', password: 'dee-secret', id: 13 },
];

async function signedIn(srv, username) {
  const r = await fetch(srv.httpUrl + '/api/auth/login', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username, password: `${username}-secret` }),
  });
  const token = (await r.json()).data.token;
  const ws = new WebSocket(srv.wsUrl + '/ws');
  const frames = [];
  ws.addEventListener('message', (e) => frames.push(JSON.parse(e.data)));
  await new Promise((res, rej) => { ws.addEventListener('open', res); ws.addEventListener('error', rej); });
  ws.send(JSON.stringify({ action: 'authenticate', token }));
  // The next frame of that type (and, for voice_signal, that action or signal type).
  const next = async (type, what, timeout = 3000) => {
    const end = Date.now() + timeout;
    const fits = (f) => f.event_type === type && (!what || f.data?.data?.action === what || f.data?.signal_type === what);
    for (;;) {
      const i = frames.findIndex(fits);
      if (i >= 0) return frames.splice(i, 1)[0].data;
      if (Date.now() > end) throw new Error(`${username}: no ${type} ${what ?? ''}; got ${JSON.stringify(frames)}`);
      await new Promise((r) => setTimeout(r, 20));
    }
  };
  await next('auth_success');
  const send = (type, data) => ws.send(JSON.stringify({ type, data }));
  return { ws, frames, next, send };
}

async function join(s, sessionId, participantId) {
  s.send('join_voice_session', { session_id: sessionId, participant_id: participantId });
  await s.next('voice_session_joined');
  return s.next('voice_signal', 'full_list');
}

const quiet = () => new Promise((r) => setTimeout(r, 200));
const voiceFrames = (s) => s.frames.filter((f) => f.event_type.startsWith('voice_'));

test('a session: created, joined to its limit, news to members, roster to the joiner', async () => {
  const srv = await startDevServer({ cert: 'none', accounts });
  try {
    const [ann, bob, cy, dee] = await Promise.all(['ann', 'bob', 'cy', 'dee'].map((u) => signedIn(srv, u)));
    ann.send('create_voice_session', { session_name: 'Raid', creator_id: 'user_1_a', max_participants: 3 });
    const created = await ann.next('voice_session_created');
    assert.deepEqual(created, { max_participants: 3, participant_id: 'user_1_a', session_id: created.session_id, session_name: 'Raid' });
    const sid = created.session_id;

    // The name a member is shown by is its account's, not the one the frame claims.
    bob.send('join_voice_session', { session_id: sid, participant_id: 'user_2_b', participant_name: 'admin' });
    assert.deepEqual(await bob.next('voice_session_joined'), { participant_id: 'user_2_b', session_id: sid });
    const roster = await bob.next('voice_signal', 'full_list');
    assert.equal(roster.signal_type, 'ParticipantUpdate');
    assert.equal(roster.session_id, sid);
    assert.deepEqual(roster.data.participants.map((p) => [p.id, p.name]), [['user_1_a', 'ann'], ['user_2_b', 'bob']]);
    const joined = await ann.next('voice_signal', 'joined');
    assert.equal(joined.participant_id, 'user_2_b');
    assert.deepEqual(Object.keys(joined.data.participant), ['id', 'is_deafened', 'is_muted', 'is_talking', 'joined_at', 'name']);
    assert.equal(joined.data.participant.name, 'bob');

    cy.send('join_voice_session', { session_id: sid, participant_id: 'user_3_c', participant_name: 'cy' });
    await cy.next('voice_session_joined');
    await cy.next('voice_signal', 'full_list');
    for (const member of [ann, bob]) assert.equal((await member.next('voice_signal', 'joined')).participant_id, 'user_3_c');

    // Refusals: the limit, a taken id, an unknown session, a bad id.
    const refusals = [
      [dee, 'join_voice_session', { session_id: sid, participant_id: 'user_4_d' }, 'Session is at maximum capacity'],
      [dee, 'join_voice_session', { session_id: 'vs_none', participant_id: 'user_4_d' }, 'No such voice session'],
      [dee, 'join_voice_session', { session_id: sid, participant_id: 'bad id!' }, 'participant_id must be a participant id'],
      [dee, 'create_voice_session', { creator_id: 'user_4_d', max_participants: 500 }, 'max_participants must be a whole number from 2 to 32'],
    ];
    for (const [who, type, data, error] of refusals) {
      who.send(type, data);
      assert.equal((await who.next('error')).error, error, JSON.stringify(data));
    }
    await quiet();
    for (const s of [ann, bob, cy]) assert.deepEqual(voiceFrames(s), []);
    const listed = await (await fetch(srv.httpUrl + '/__control/voice/sessions')).json();
    assert.deepEqual(listed.sessions.map((s) => s.participants.map((p) => p.account_id)), [[7, 9, 11]]);
  } finally {
    await srv.stop();
  }
});

test('signals go only between members, with the source stamped from the sender', async () => {
  const srv = await startDevServer({ cert: 'none', accounts });
  try {
    const [ann, bob, cy, dee] = await Promise.all(['ann', 'bob', 'cy', 'dee'].map((u) => signedIn(srv, u)));
    ann.send('create_voice_session', { session_name: 'S', creator_id: 'user_1_a' });
    const sid = (await ann.next('voice_session_created')).session_id;
    await join(bob, sid, 'user_2_b');
    await join(cy, sid, 'user_3_c');

    // Bob claims to be Cy; Ann learns it came from Bob.
    bob.send('webrtc_signal', {
      signal_type: 'offer', target_participant_id: 'user_1_a', source_participant_id: 'user_3_c', session_id: sid,
      signal_data: { type: 'offer', sdp: 'v=0' },
    });
    assert.deepEqual(await ann.next('voice_signal', 'WebRTCSignal'), {
      data: { signal_data: { type: 'offer', sdp: 'v=0' }, signal_type: 'offer', source_participant_id: 'user_2_b', target_participant_id: 'user_1_a' },
      participant_id: 'user_1_a',
      session_id: sid,
      signal_type: 'WebRTCSignal',
    });

    const refusals = [
      [dee, { signal_type: 'offer', target_participant_id: 'user_1_a', session_id: sid }, 'Not a participant of this session'],
      [bob, { signal_type: 'offer', target_participant_id: 'user_9_x', session_id: sid }, 'No such participant to signal'],
      [bob, { signal_type: 'offer', target_participant_id: 'user_2_b', session_id: sid }, 'No such participant to signal'],
      [bob, { signal_type: 'offer', target_participant_id: 'user_1_a', session_id: 'vs_other' }, 'No such voice session'],
      [bob, { signal_type: 'bye', target_participant_id: 'user_1_a', session_id: sid }, 'signal_type must be offer, answer or ice-candidate'],
    ];
    for (const [who, data, error] of refusals) {
      who.send('webrtc_signal', data);
      assert.equal((await who.next('error')).error, error, JSON.stringify(data));
    }
    await quiet();
    for (const s of [ann, bob, cy]) assert.deepEqual(voiceFrames(s).filter((f) => f.data?.signal_type === 'WebRTCSignal'), []);
  } finally {
    await srv.stop();
  }
});

test('leaving: only one own participant; the creator ends the session; a dropped socket leaves', async () => {
  const srv = await startDevServer({ cert: 'none', accounts });
  try {
    const [ann, bob, cy] = await Promise.all(['ann', 'bob', 'cy'].map((u) => signedIn(srv, u)));
    ann.send('create_voice_session', { session_name: 'S', creator_id: 'user_1_a' });
    const sid = (await ann.next('voice_session_created')).session_id;
    await join(bob, sid, 'user_2_b');
    await join(cy, sid, 'user_3_c');
    await bob.next('voice_signal', 'joined');

    // Cy cannot take Bob out.
    cy.send('leave_voice_session', { session_id: sid, participant_id: 'user_2_b' });
    assert.equal((await cy.next('error')).error, 'Not a participant of this session');

    // Cy's socket drops: the others hear that Cy left.
    cy.ws.close();
    for (const s of [ann, bob]) assert.equal((await s.next('voice_signal', 'left')).participant_id, 'user_3_c');

    bob.send('leave_voice_session', { session_id: sid, participant_id: 'user_2_b' });
    assert.equal((await ann.next('voice_signal', 'left')).participant_id, 'user_2_b');

    await join(bob, sid, 'user_4_b');
    ann.send('leave_voice_session', { session_id: sid, participant_id: 'user_1_a' });
    const ended = await bob.next('voice_signal', 'session_ended');
    assert.deepEqual(ended.data, { action: 'session_ended', reason: 'creator_left' });
    assert.equal(ended.session_id, sid);
    const listed = await (await fetch(srv.httpUrl + '/__control/voice/sessions')).json();
    assert.deepEqual(listed.sessions, []);
  } finally {
    await srv.stop();
  }
});
