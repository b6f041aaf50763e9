import { afterEach, describe, expect, it, vi } from 'vitest';
import { createStore } from 'zustand/vanilla';
import { AdminHttpError, AdminRestClient } from './adminClient';

interface Sent {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: string | null;
}

// A client on a scripted transport: each request is recorded and answered by `reply`.
function clientWith(reply: (req: Sent) => Response | Promise<Response>) {
  const sent: Sent[] = [];
  const fetcher = async (url: string, init?: RequestInit) => {
    const req: Sent = {
      url,
      method: init?.method ?? 'GET',
      headers: { ...((init?.headers as Record<string, string>) ?? {}) },
      body: (init?.body as string | undefined) ?? null,
    };
    sent.push(req);
    return reply(req);
  };
  const client = new AdminRestClient(fetcher, () => ({ backend: 'https://api.test:8080', cdn: 'https://cdn.test' }));
  return { client, sent };
}

const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });

afterEach(() => vi.restoreAllMocks());

describe('the administration REST client', () => {
  it("fails a refused reply with the server's own reason when its body gives one, else with the status", async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const cases: [number, string, string][] = [
      [400, JSON.stringify({ success: false, error: 'You cannot remove your own administrator rights' }), 'You cannot remove your own administrator rights'],
      [409, JSON.stringify({ success: false, error: 'Brynja is not online' }), 'Brynja is not online'],
      [422, JSON.stringify({ message: '  Version taken  ' }), 'Version taken'],
      // "error" wins over "message"; a blank or non-text reason is none.
      [400, JSON.stringify({ error: 'first', message: 'second' }), 'first'],
      [400, JSON.stringify({ error: '   ', message: 42 }), 'HTTP 400'],
      [500, '<html>Internal Server Error</html>', 'HTTP 500'],
      [502, '', 'HTTP 502'],
      [404, JSON.stringify(['error']), 'HTTP 404'],
      [403, 'null', 'HTTP 403'],
    ];
    for (const [status, body, message] of cases) {
      const { client } = clientWith(() => new Response(body, { status }));
      const error = await client.updateUser(1, { role: 'developer' }).then(
        () => null,
        (e: unknown) => e,
      );
      expect(error, body).toBeInstanceOf(AdminHttpError);
      expect({ message: (error as AdminHttpError).message, status: (error as AdminHttpError).status }).toEqual({ message, status });
    }
  });

  it('fails a refused reply with "HTTP " and the status, after the console line of the request', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    for (const status of [404, 500, 403]) {
      const { client } = clientWith(() => json(status, { success: false }));
      await expect(client.getBuilds()).rejects.toThrow(`HTTP ${status}`);
    }
    expect(errors.mock.calls[0][0]).toBe('API Error [GET /builds]:');
    expect((errors.mock.calls[0][1] as Error).message).toBe('HTTP 404');
    // A transport failure reaches the caller as the transport's message.
    const { client } = clientWith(() => Promise.reject(new TypeError('HTTP request failed: connect refused')));
    await expect(client.getUsers()).rejects.toThrow('HTTP request failed: connect refused');
  });

  it('puts ids and texts into paths percent-encoded, queries as a component', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { client, sent } = clientWith(() => json(200, { success: true, data: [] }));
    await client.getBuild('a/b?c#d');
    await client.deleteBuild('../users');
    await client.updateUser(7, { is_active: false });
    await client.searchPlayers('a b&c=d');
    await client.testCdnDownload('sub dir/manifest#1.json');
    expect(sent.map((s) => s.url)).toEqual([
      'https://api.test:8080/api/admin/builds/a%2Fb%3Fc%23d',
      'https://api.test:8080/api/admin/builds/..%2Fusers',
      'https://api.test:8080/api/admin/users/7',
      'https://api.test:8080/api/admin/players/search?q=a%20b%26c%3Dd',
      'https://api.test:8080/api/admin/cdn/files/sub%20dir/manifest%231.json',
    ]);
    expect(sent[2]).toMatchObject({ method: 'PUT', body: '{"is_active":false}' });
  });

  it("sends the signed-in user's token on every request and forgets it at sign-out", async () => {
    const { client, sent } = clientWith(() => json(200, { success: true, data: [] }));
    const auth = createStore(() => ({ isAuthenticated: false, token: null as string | null }));
    client.followAuth(auth);
    await client.getBuilds();
    auth.setState({ isAuthenticated: true, token: 'tok-1' });
    await client.getBuilds();
    await client.createBuild({
      version: '1',
      source_path: '/s',
      description: '',
      cdn_base_url: 'c',
      manifest_data: { files: {}, version: '1', total_size: 0 },
      file_count: 0,
      total_size: 0,
    });
    auth.setState({ isAuthenticated: true, token: 'tok-2' });
    await client.getFtpCredentials();
    auth.setState({ isAuthenticated: false, token: null });
    await client.getBuilds();
    expect(sent.map((s) => s.headers.Authorization)).toEqual([undefined, 'Bearer tok-1', 'Bearer tok-1', 'Bearer tok-2', undefined]);
    expect(sent.every((s) => s.headers['Content-Type'] === 'application/json')).toBe(true);
    expect(client.currentToken()).toBeNull();
  });

  it('reads the refresh reply as it reads the sign-in reply', async () => {
    const data = { token: 'new-token', user: { id: 1 }, expires_at: '2030-01-01T00:00:00Z' };
    const { client } = clientWith(() => json(200, { success: true, data }));
    expect(await client.login('a', 'b')).toEqual({ token: 'new-token', user: { id: 1 }, expiresAt: Date.UTC(2030, 0, 1) });
    client.clearToken();
    expect(await client.refreshToken()).toEqual({ token: 'new-token', user: { id: 1 }, expiresAt: Date.UTC(2030, 0, 1) });
    expect(client.currentToken()).toBe('new-token');
  });

  it('reads the CDN manifest past every cache, and gives null when there is none', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const manifest = { files: {}, version: '1', total_size: 0 };
    const { client, sent } = clientWith(() => json(200, manifest));
    client.setToken('secret');
    expect(await client.getCdnManifest()).toEqual(manifest);
    await new Promise((r) => setTimeout(r, 2));
    await client.getCdnManifest();
    expect(sent[0].url).toMatch(/^https:\/\/cdn\.test\/manifest\.json\?t=\d+$/);
    expect(sent[0].url).not.toBe(sent[1].url);
    expect(sent[0].headers).toEqual({ 'Cache-Control': 'no-cache', Pragma: 'no-cache' });

    const missing = clientWith(() => json(404, { error: 'nope' }));
    expect(await missing.client.getCdnManifest()).toBeNull();
    const down = clientWith(() => Promise.reject(new TypeError('HTTP request failed: connect')));
    expect(await down.client.getCdnManifest()).toBeNull();
    const garbage = clientWith(() => new Response('<html>', { status: 200 }));
    expect(await garbage.client.getCdnManifest()).toBeNull();
    expect(warn).toHaveBeenCalledTimes(2);
    expect(warn.mock.calls[0][0]).toBe('Failed to fetch CDN manifest:');
  });

  it('counts the backend as running only for a 2xx health reply', async () => {
    const cases: [() => Response | Promise<Response>, string | { version: string }][] = [
      [() => json(200, { version: '1.4' }), { version: '1.4' }],
      [() => json(500, { version: '1.4' }), 'HTTP 500'],
      [() => json(302, {}), 'HTTP 302'],
      [() => Promise.reject(new TypeError('down')), 'Admin backend is not running'],
    ];
    for (const [reply, want] of cases) {
      const { client, sent } = clientWith(reply);
      const got = client.getSystemStatus();
      if (typeof want === 'string') await expect(got).rejects.toThrow(want);
      else await expect(got).resolves.toEqual(want);
      expect(sent[0].url).toBe('https://api.test:8080/health');
      expect(sent[0].headers).toEqual({});
    }
  });

  it('reports CDN downloads through their result', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const text = clientWith(() => json(200, { success: true, data: { content: 'not json', size: 8 } }));
    expect(await text.client.downloadManifest()).toEqual({ success: false, error: 'Invalid JSON in manifest.json' });
    const good = clientWith(() => json(200, { success: true, data: { content: '[1,2]', size: 5 } }));
    expect(await good.client.downloadChangelog()).toEqual({ success: true, content: [1, 2], size: 5 });
    const refused = clientWith(() => json(403, {}));
    expect(await refused.client.testCdnDownload('manifest.json')).toEqual({ success: false, error: 'HTTP 403' });
    await expect(refused.client.uploadFile({})).rejects.toThrow('File upload not implemented yet');
  });

  it('fails a SOAP command the backend refused with its error', async () => {
    const refused = clientWith(() => json(200, { success: false, error: 'no such command' }));
    await expect(refused.client.sendSoapCommand('x')).rejects.toThrow('no such command');
    const bare = clientWith(() => json(200, { success: false }));
    await expect(bare.client.sendSoapCommand('x')).rejects.toThrow('SOAP command failed');
    const ok = clientWith(() => json(200, { success: true, result: 'done' }));
    expect(await ok.client.sendSoapCommand('x')).toBe('done');
  });
});

describe('ids of the administration replies where they enter', () => {
  it('reads whole-number ids of lists as numbers and leaves out a record without one', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const lists: Record<string, unknown[]> = {
      '/users': [{ id: 4, username: 'a' }, { id: '5', username: 'b' }, { username: 'none' }, { id: 'x', username: 'word' }],
      '/changelog': [
        { id: '12', title: 't' },
        { id: -1, title: 'bad' },
      ],
      '/players/online': [{ guid: '1001', name: 'Ana' }, { guid: 1002, name: 'Bo' }, { name: 'Nobody' }],
    };
    const { client } = clientWith((req) => json(200, { success: true, data: lists[new URL(req.url).pathname.replace('/api/admin', '')] }));
    expect(await client.getUsers()).toEqual([
      { id: 4, username: 'a' },
      { id: 5, username: 'b' },
    ]);
    expect(await client.getChangelogEntries()).toEqual([{ id: 12, title: 't' }]);
    expect(await client.getOnlinePlayers()).toEqual([
      { guid: 1001, name: 'Ana' },
      { guid: 1002, name: 'Bo' },
    ]);
    expect(warn).toHaveBeenCalledTimes(4);
  });

  it('reads the id of a record reply; a record without one fails the request, a reply without data passes as it came', async () => {
    const replies: unknown[] = [{ id: '9', username: 'n' }, { username: 'n' }, undefined];
    const { client } = clientWith(() => json(200, { success: true, data: replies.shift() }));
    expect(await client.createUser({ username: 'n', email: 'n@example.test', password: 'pw', role: 'gm' })).toEqual({ id: 9, username: 'n' });
    await expect(client.updateUser(9, { role: 'admin' })).rejects.toThrow('The user in the reply has no id');
    expect(await client.updateUser(9, { role: 'admin' })).toBeUndefined();
  });
});
