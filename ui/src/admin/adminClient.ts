// The administration panel's client of the backend's administration REST API.
// Every request travels through the shell's HTTP facility (the page itself
// may reach only its own origin). One shared instance, `adminRestClient`,
// carries the signed-in user's token: it follows the auth store, so a
// sign-in gives it the token and a sign-out takes it away.
import { shellAddresses, shellFetch } from '../lib/bridge';
import type { ReadableStore } from '../lib/store';
import type { FileManifest, FtpCredentials } from '../lib/serverCommands';
import { keepSecret, log } from '../lib/log';
import { toWholeId, type UserId } from '../lib/ids';

export interface Build {
  id: string;
  version: string;
  status: string;
  description: string;
  source_path: string;
  cdn_base_url: string;
  manifest_data?: FileManifest | null;
  file_count?: number;
  total_size?: number;
  created_by?: string | null;
  deployed_by?: string | null;
}

export interface NewBuild {
  version: string;
  source_path: string;
  description: string;
  cdn_base_url: string;
  manifest_data: FileManifest;
  file_count: number;
  total_size: number;
}

export interface ManifestUpdate {
  manifest_data: FileManifest;
  file_count: number;
  total_size: number;
}

export interface ChangeItem {
  category: string;
  description: string;
}

/** The administration backend names changelog entries and players by whole numbers, read once where its replies enter. */
export type ChangelogEntryId = number;
export type PlayerGuid = number;

export interface ChangelogEntry {
  id: ChangelogEntryId;
  version: string;
  title: string;
  description: string;
  type: string;
  priority: string;
  changes: (ChangeItem | string)[];
}

export type ChangelogEntryBody = Omit<ChangelogEntry, 'id' | 'changes'> & { changes: ChangeItem[] };

export interface AdminUser {
  id: UserId;
  username: string;
  email: string;
  role: string;
  is_active: boolean;
  created_at: string;
  last_login: string | null;
}

export interface NewAdminUser {
  username: string;
  email: string;
  password: string;
  role: string;
}

export interface Player {
  guid: PlayerGuid;
  name: string;
  class: number;
  level: number;
  online: boolean;
}

export interface CdnDownload<T = string> {
  success: boolean;
  content?: T;
  size?: number;
  error?: string;
}

interface Envelope<T> {
  success?: boolean;
  data: T;
  error?: string;
  message?: string;
  result?: unknown;
}

type Fetcher = (url: string, init?: RequestInit) => Promise<Response>;

/**
 * The reason a refusing reply gives in its body: the text under `error` or
 * `message` of a JSON object (the backend's `{"success": false, "error": ...}`),
 * or null when the body says none.
 */
export function serverMessage(body: string): string | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    return null;
  }
  if (!parsed || typeof parsed !== 'object') return null;
  for (const key of ['error', 'message'] as const) {
    const v = (parsed as Record<string, unknown>)[key];
    if (typeof v === 'string' && v.trim() !== '') return v.trim();
  }
  return null;
}

/** A reply outside 2xx: the server's own reason as the message when it sent one, else "HTTP " and the status. */
export class AdminHttpError extends Error {
  constructor(
    readonly status: number,
    readonly reason: string | null,
  ) {
    super(reason ?? `HTTP ${status}`);
    this.name = 'AdminHttpError';
  }
}

/** The refusal of a reply: its body read for the server's reason (an unreadable body gives none). */
async function refusal(response: Response): Promise<AdminHttpError> {
  let body = '';
  try {
    body = await response.text();
  } catch {
    // No body to read: the status alone.
  }
  return new AdminHttpError(response.status, serverMessage(body));
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : String(e));

/** A text id or text placed in a path, as one path segment (a whole-number id goes in as its digits). */
const seg = (text: string) => encodeURIComponent(text);

/**
 * The records of a list reply with their whole-number `key` read; a record
 * without one could be neither told apart nor changed and is left out.
 * Anything but a list is passed on as it came.
 */
function readIds<T>(reply: unknown, key: 'id' | 'guid', what: string): T[] {
  if (!Array.isArray(reply)) return reply as T[];
  const out: T[] = [];
  for (const record of reply as unknown[]) {
    const id = record && typeof record === 'object' ? toWholeId((record as Record<string, unknown>)[key]) : null;
    if (id === null) log.warn(`Leaving out a ${what} record without an id:`, record);
    else out.push({ ...(record as object), [key]: id } as T);
  }
  return out;
}

/** A record reply with its whole-number id read; a record without one fails the request. Anything but a record is passed on as it came. */
function readId<T>(reply: unknown, what: string): T {
  if (!reply || typeof reply !== 'object' || Array.isArray(reply)) return reply as T;
  const id = toWholeId((reply as Record<string, unknown>).id);
  if (id === null) throw new Error(`The ${what} in the reply has no id`);
  return { ...reply, id } as T;
}

/** A file path placed in a path: each of its segments encoded, the slashes kept. */
const filePath = (path: string) => path.split('/').map(encodeURIComponent).join('/');

export class AdminRestClient {
  private token: string | null = null;

  constructor(
    private readonly fetcher: Fetcher = shellFetch,
    private readonly addresses: () => { backend: string; cdn: string } = shellAddresses,
  ) {}

  setToken(token: string | null) {
    keepSecret(token);
    this.token = token;
  }

  clearToken() {
    this.token = null;
  }

  /** The token held now (none after sign-out). */
  currentToken(): string | null {
    return this.token;
  }

  /**
   * Follows a store of the signed-in user's token: holds it while signed in,
   * forgets it at sign-out. Gives the function that stops following.
   */
  followAuth(store: ReadableStore<{ isAuthenticated: boolean; token: string | null }>): () => void {
    const apply = () => {
      const s = store.getState();
      if (s.isAuthenticated && s.token) this.setToken(s.token);
      else this.clearToken();
    };
    apply();
    return store.subscribe(apply);
  }

  private get adminBase() {
    return `${this.addresses().backend}/api/admin`;
  }

  private async request<T = unknown>(path: string, method = 'GET', body?: unknown, auth = true): Promise<T> {
    try {
      const headers: Record<string, string> = { 'Content-Type': 'application/json' };
      if (auth && this.token) headers.Authorization = `Bearer ${this.token}`;
      const response = await this.fetcher(this.adminBase + path, {
        method,
        headers,
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      if (response.status < 200 || response.status > 299) throw await refusal(response);
      const text = await response.text();
      return (text === '' ? undefined : JSON.parse(text)) as T;
    } catch (error) {
      log.error(`API Error [${method} ${path}]:`, error);
      throw error;
    }
  }

  private async data<T>(path: string, method = 'GET', body?: unknown, auth = true): Promise<T> {
    const reply = await this.request<Envelope<T>>(path, method, body, auth);
    return reply?.data as T;
  }

  // --- sign-in of the administration backend

  async login(username: string, password: string, mfaCode?: string) {
    const data = await this.data<{ token: string; user: unknown; expires_at: string }>('/auth/login', 'POST', { username, password, mfa_code: mfaCode }, false);
    this.setToken(data.token);
    return { token: data.token, user: data.user, expiresAt: new Date(data.expires_at).getTime() };
  }

  /** Read as `login` reads its reply: from the reply's `data`. */
  async refreshToken() {
    const data = await this.data<{ token: string; user: unknown; expires_at: string }>('/auth/refresh', 'POST');
    this.setToken(data.token);
    return { token: data.token, user: data.user, expiresAt: new Date(data.expires_at).getTime() };
  }

  // --- builds

  getBuilds = () => this.data<Build[]>('/builds');
  getBuild = (id: string) => this.data<Build>(`/builds/${seg(id)}`);
  getBuildStatus = (id: string) => this.data<unknown>(`/builds/${seg(id)}/status`);
  createBuild = (build: NewBuild) => this.data<Build>('/builds', 'POST', build);
  updateBuild = (id: string, fields: Partial<NewBuild>) => this.data<Build>(`/builds/${seg(id)}`, 'PUT', fields);
  updateBuildManifest = (id: string, fields: ManifestUpdate) => this.data<Build>(`/builds/${seg(id)}/manifest`, 'PUT', fields);
  updateBuildStatus = (id: string, status: string, deployedBy: string) =>
    this.request<Envelope<Build>>(`/builds/${seg(id)}/status`, 'PUT', { status, deployed_by: deployedBy });
  deleteBuild = (id: string) => this.request<Envelope<unknown>>(`/builds/${seg(id)}`, 'DELETE');

  /**
   * The manifest the CDN serves now, or null. Read past every cache (no-cache
   * headers and a query that changes each time), so the comparison with a
   * new build sees what is really published.
   */
  async getCdnManifest(): Promise<FileManifest | null> {
    try {
      const url = `${this.addresses().cdn}/manifest.json?t=${Date.now()}`;
      const response = await this.fetcher(url, { headers: { 'Cache-Control': 'no-cache', Pragma: 'no-cache' } });
      if (response.status < 200 || response.status > 299) return null;
      return (await response.json()) as FileManifest;
    } catch (error) {
      log.warn('Failed to fetch CDN manifest:', error);
      return null;
    }
  }

  // --- changelog entries

  getChangelogEntries = () => this.data<unknown>('/changelog').then((r) => readIds<ChangelogEntry>(r, 'id', 'changelog entry'));
  getChangelogEntry = (id: ChangelogEntryId) => this.data<unknown>(`/changelog/${id}`).then((r) => readId<ChangelogEntry>(r, 'changelog entry'));
  createChangelogEntry = (entry: ChangelogEntryBody) =>
    this.data<unknown>('/changelog', 'POST', entry).then((r) => readId<ChangelogEntry>(r, 'changelog entry'));
  updateChangelogEntry = (id: ChangelogEntryId, entry: ChangelogEntryBody) =>
    this.data<unknown>(`/changelog/${id}`, 'PUT', entry).then((r) => readId<ChangelogEntry>(r, 'changelog entry'));
  deleteChangelogEntry = (id: ChangelogEntryId) => this.request<Envelope<unknown>>(`/changelog/${id}`, 'DELETE');
  publishChangelogEntry = (id: ChangelogEntryId) =>
    this.data<unknown>(`/changelog/${id}/publish`, 'POST').then((r) => readId<ChangelogEntry>(r, 'changelog entry'));
  generateChangelogJson = () => this.data<string>('/changelog/generate', 'POST');

  // --- CDN

  uploadFile = (_file: unknown): Promise<never> => Promise.reject(new Error('File upload not implemented yet'));

  async testCdnDownload(path: string): Promise<CdnDownload> {
    try {
      const data = await this.data<{ content: string; size: number }>(`/cdn/files/${filePath(path)}`);
      return { success: true, content: data?.content, size: data?.size };
    } catch (error) {
      return { success: false, error: messageOf(error) || 'Failed to download file' };
    }
  }

  private async downloadJson(name: string): Promise<CdnDownload<unknown>> {
    const r = await this.testCdnDownload(name);
    if (!r.success || r.content === undefined) return r;
    try {
      return { success: true, content: JSON.parse(r.content), size: r.size };
    } catch {
      return { success: false, error: `Invalid JSON in ${name}` };
    }
  }

  downloadManifest = () => this.downloadJson('manifest.json');
  downloadChangelog = () => this.downloadJson('changelog.json');
  getFtpCredentials = () => this.data<FtpCredentials>('/cdn/ftp-credentials');
  getCdnApiCredentials = () => this.data<unknown>('/cdn/api-credentials');
  purgeCdnCache = () => this.request<Envelope<unknown>>('/cdn/purge', 'POST');
  purgeFileCache = (path: string) => this.request<Envelope<unknown>>(`/cdn/purge/${filePath(path)}`, 'POST');

  /**
   * The backend's health reply. Only a 2xx reply counts as running: any other
   * status fails with "HTTP " and the status, an unreachable backend with
   * "Admin backend is not running".
   */
  async getSystemStatus(): Promise<{ version?: string; [key: string]: unknown }> {
    let response: Response;
    try {
      response = await this.fetcher(`${this.addresses().backend}/health`);
    } catch {
      throw new Error('Admin backend is not running');
    }
    if (response.status < 200 || response.status > 299) throw await refusal(response);
    try {
      return await response.json();
    } catch {
      throw new Error('Admin backend is not running');
    }
  }

  // --- users, GM commands, players

  getUsers = () => this.data<unknown>('/users').then((r) => readIds<AdminUser>(r, 'id', 'user'));
  getUser = (id: UserId) => this.data<unknown>(`/users/${id}`).then((r) => readId<AdminUser>(r, 'user'));
  createUser = (user: NewAdminUser) => this.data<unknown>('/users', 'POST', user).then((r) => readId<AdminUser>(r, 'user'));
  updateUser = (id: UserId, fields: Partial<Pick<AdminUser, 'email' | 'role' | 'is_active'>>) =>
    this.data<unknown>(`/users/${id}`, 'PUT', fields).then((r) => readId<AdminUser>(r, 'user'));
  deleteUser = (id: UserId) => this.request<Envelope<unknown>>(`/users/${id}`, 'DELETE');
  executeGmCommand = (command: string, args: Record<string, unknown>) => this.data<unknown>('/gm/command', 'POST', { command, args });
  getOnlinePlayers = () => this.data<unknown>('/players/online').then((r) => readIds<Player>(r, 'guid', 'player'));
  searchPlayers = (query: string) => this.data<unknown>(`/players/search?q=${encodeURIComponent(query)}`).then((r) => readIds<Player>(r, 'guid', 'player'));

  async sendSoapCommand(command: string): Promise<unknown> {
    const reply = await this.request<Envelope<unknown>>('/soap/command', 'POST', { command });
    if (reply?.success === false) throw new Error(reply.error || 'SOAP command failed');
    return reply?.result;
  }
}

/** The one client every screen of the panel uses. */
export const adminRestClient = new AdminRestClient();
