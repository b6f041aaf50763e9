// Where the changelog card gets its document: a fresh local copy, the
// native command, the front end's own static file, and as a last resort a
// built-in demonstration changelog (never cached).
import { changelogApi } from './api';
import type { ChangelogData } from './types';
import { log } from '../lib/log';

export const CHANGELOG_CACHE_KEY = 'brimvale_changelog_cache';
export const CHANGELOG_CACHE_MS = 300_000;
export const LOAD_ERROR = 'Failed to load changelog';

export interface StaticAnswer {
  ok: boolean;
  status: number;
  text: string;
}

/**
 * Reads one of the page's own files. XHR, not fetch: the launcher's engine
 * cannot fetch() from its own asset scheme, while XHR works there and in a
 * browser alike.
 */
export function readOwnFile(path: string): Promise<StaticAnswer> {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('GET', path);
    xhr.setRequestHeader('Cache-Control', 'no-cache');
    xhr.onload = () => {
      // The asset scheme answers without a status line: a body counts as found.
      const status = xhr.status === 0 && xhr.responseText ? 200 : xhr.status;
      resolve({ ok: status >= 200 && status < 300, status, text: xhr.responseText });
    };
    xhr.onerror = () => reject(new Error(`Failed to read ${path}`));
    xhr.send();
  });
}

export interface ChangelogSources {
  fetchNative(): Promise<string>;
  readStatic(path: string): Promise<StaticAnswer>;
  now(): number;
  storage: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
}

export const defaultSources = (): ChangelogSources => ({
  fetchNative: () => changelogApi.fetchChangelog(),
  readStatic: readOwnFile,
  now: () => Date.now(),
  storage: window.localStorage,
});

function isoDay(d: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export function demoChangelog(now: Date = new Date()): ChangelogData {
  return {
    version: '1.0.0',
    lastUpdated: now.toISOString(),
    entries: [
      {
        id: 'demo-001',
        version: '2.1.0',
        date: isoDay(now),
        title: 'Server Update 2.1',
        type: 'update',
        priority: 'high',
        description: 'Major content update with new raid and quality of life improvements',
        changes: [
          { category: 'content', description: 'Added new 25-man raid: The Vaults of Vornhal' },
          { category: 'balance', description: 'Warrior damage increased by 5%' },
          { category: 'bugfix', description: 'Fixed issue with quest rewards not displaying correctly' },
        ],
      },
      {
        id: 'demo-002',
        version: '2.0.5',
        date: '2024-11-05',
        title: 'Hotfix 2.0.5',
        type: 'hotfix',
        priority: 'medium',
        description: 'Bug fixes and stability improvements',
        changes: [
          { category: 'bugfix', description: 'Fixed server crash when entering Kelmarsh' },
          { category: 'performance', description: 'Improved database query performance' },
        ],
      },
    ],
  };
}

export interface ChangelogOutcome {
  data: ChangelogData;
  error: string | null;
}

/** The loading sequence of one card. */
export async function loadChangelog(src: ChangelogSources): Promise<ChangelogOutcome> {
  const cached = src.storage.getItem(CHANGELOG_CACHE_KEY);
  if (cached !== null) {
    try {
      const parsed = JSON.parse(cached) as { data?: ChangelogData; timestamp?: number };
      if (parsed && parsed.data && typeof parsed.timestamp === 'number' && src.now() - parsed.timestamp < CHANGELOG_CACHE_MS) {
        return { data: parsed.data, error: null };
      }
    } catch (e) {
      log.warn('Failed to parse cached changelog:', e);
      src.storage.removeItem(CHANGELOG_CACHE_KEY);
    }
  }
  try {
    let data: ChangelogData;
    let source: string;
    try {
      data = JSON.parse(await src.fetchNative()) as ChangelogData;
      source = 'native';
    } catch (e) {
      log.warn('[Changelog] The native changelog source failed, trying the local file:', e);
      const answer = await src.readStatic('/changelog.json');
      if (!answer.ok) throw new Error(`All fetch methods failed. Last error: ${answer.status}`);
      data = JSON.parse(answer.text) as ChangelogData;
      source = 'local';
    }
    src.storage.setItem(CHANGELOG_CACHE_KEY, JSON.stringify({ data, timestamp: src.now() }));
    log.info(`[Changelog] Loaded from the ${source} source, version ${String(data?.version)}`);
    return { data, error: null };
  } catch (e) {
    log.error('Failed to fetch changelog:', e);
    return { data: demoChangelog(new Date(src.now())), error: LOAD_ERROR };
  }
}

/** "Nov 5, 2024". A bare date is a calendar day, not midnight UTC, so it never slips a day. */
export function formatCardDate(text: string): string {
  return parseDay(text).toLocaleDateString('en-US', { year: 'numeric', month: 'short', day: 'numeric' });
}

/** The user's own short date form. */
export function formatLocalDate(text: string): string {
  return parseDay(text).toLocaleDateString();
}

function parseDay(text: string): Date {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(text));
  return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : new Date(String(text));
}
