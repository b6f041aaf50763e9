// The backend's REST API as a scripted second player uses it against the
// devserver: sign-in for a token, any call with that token, and a friendship
// asked by one account and accepted by the other.
import assert from 'node:assert/strict';

export function backendClient(baseUrl) {
  async function api(token, method, path, body) {
    const r = await fetch(baseUrl + path, {
      method,
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: r.status, json: await r.json().catch(() => null) };
  }
  async function tokenOf(account) {
    const r = await fetch(baseUrl + '/api/auth/login', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ username: account.username, password: account.password }),
    });
    return (await r.json()).data.token;
  }
  // `from` asks `to`; `to` accepts. Both are { username, token }.
  async function befriend(from, to) {
    const r = await api(from.token, 'POST', '/api/friends/requests', { to_username: to.username });
    assert.equal(r.status, 201, JSON.stringify(r.json));
    const answered = await api(to.token, 'POST', `/api/friends/request/${r.json.data.id}/respond`, { action: 'Accept' });
    assert.equal(answered.status, 200, JSON.stringify(answered.json));
  }
  return { api, tokenOf, befriend };
}
