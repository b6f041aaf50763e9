// The Settings tab: CDN download tests, cache purges, the generation of
// changelog.json, and the administration backend's status.
import { useState } from 'react';
import { CheckCircle2, Database, Download, FileText, RefreshCw, Server, Trash2, XCircle } from 'lucide-react';
import type { CdnDownload } from './adminClient';
import type { AdminTabContext } from './AdminTabContext';
import { danger, Dialog, primary, secondary } from './adminUi';
import { errorMessage, failureText } from './format';
import { log } from '../lib/log';

interface CdnTest extends CdnDownload<unknown> {
  timestamp: Date;
}

type TestName = 'manifest' | 'changelog';

/** The line under a successful test: the manifest's file count or the changelog's entry count. */
export function testSummary(name: TestName, content: unknown): string {
  if (name === 'manifest') {
    const files = (content as { files?: unknown } | null)?.files;
    const n = files && typeof files === 'object' ? Object.keys(files).length : 0;
    return `Downloaded successfully • ${n} files in manifest`;
  }
  return `Downloaded successfully • ${Array.isArray(content) ? content.length : 'Unknown'} entries`;
}

export const PURGE_QUESTION = 'Are you sure you want to purge the entire CDN cache? This will ensure all files are served fresh.';

export function SettingsTab({ ctx }: { ctx: AdminTabContext }) {
  const { client, showNotice, health } = ctx;
  // Asked in the page: the shell answers the page's own confirm() with no.
  const [askPurge, setAskPurge] = useState(false);
  const [cdnTests, setCdnTests] = useState<Partial<Record<TestName, CdnTest>>>({});
  const [testing, setTesting] = useState(false);
  const [purging, setPurging] = useState(false);

  const runTest = async (name: TestName) => {
    if (testing) return;
    setTesting(true);
    try {
      const r = name === 'manifest' ? await client.downloadManifest() : await client.downloadChangelog();
      setCdnTests((t) => ({ ...t, [name]: { ...r, timestamp: new Date() } }));
    } catch (error) {
      const fallback = name === 'manifest' ? 'Failed to test manifest download' : 'Failed to test changelog download';
      setCdnTests((t) => ({ ...t, [name]: { success: false, error: errorMessage(error) || fallback, timestamp: new Date() } }));
    } finally {
      setTesting(false);
    }
  };

  const purge = async (what: () => Promise<unknown>, ok: string, logLine: string, failed: string) => {
    setPurging(true);
    try {
      await what();
      showNotice('success', ok);
    } catch (error) {
      log.error(logLine, error);
      showNotice('error', failureText(failed, error));
    } finally {
      setPurging(false);
    }
  };
  const purgeManifestCache = () =>
    purge(
      () => client.purgeFileCache('manifest.json'),
      '✅ Manifest cache purged successfully!',
      'Failed to purge manifest cache:',
      'Failed to purge manifest cache',
    );
  const purgeAllCache = () => {
    setAskPurge(false);
    return purge(() => client.purgeCdnCache(), '✅ CDN cache purged successfully!', 'Failed to purge cache:', 'Failed to purge cache');
  };

  const generateChangelog = async () => {
    try {
      const where = await client.generateChangelogJson();
      showNotice('success', `✅ Changelog generated and uploaded successfully to ${where}`);
    } catch (error) {
      log.error('Failed to generate changelog:', error);
      showNotice('error', failureText('Failed to generate changelog', error));
    }
  };

  const { status, lastChecked, version } = health.health;
  const dot = status === 'online' ? 'bg-green-500' : status === 'offline' ? 'bg-red-500' : 'bg-yellow-500';

  return (
    <div className="space-y-4" data-testid="settings-tab">
      <h2 className="text-2xl font-bold text-foreground">System Settings</h2>
      <div className="grid gap-4 lg:grid-cols-2">
        <section className="glass space-y-5 rounded-lg border border-border/20 p-5 text-sm text-foreground">
          <div>
            <h3 className="flex items-center gap-2 text-lg font-semibold">
              <Database className="h-5 w-5" /> CDN Configuration
            </h3>
            <p className="text-muted-foreground">Manage content delivery network settings and test file downloads</p>
          </div>

          <div className="space-y-2">
            <h4 className="font-medium">CDN File Testing</h4>
            <div className="flex flex-wrap gap-2">
              <button type="button" className={secondary} disabled={testing} onClick={() => runTest('manifest')}>
                <Download className="h-4 w-4" /> {testing ? 'Testing...' : 'Test manifest.json'}
              </button>
              <button type="button" className={secondary} disabled={testing} onClick={() => runTest('changelog')}>
                <Download className="h-4 w-4" /> {testing ? 'Testing...' : 'Test changelog.json'}
              </button>
            </div>
            {(['manifest', 'changelog'] as const).map((name) => {
              const t = cdnTests[name];
              if (!t) return null;
              return (
                <div
                  key={name}
                  data-testid={`cdn-test-${name}`}
                  className={`rounded-md border p-3 ${t.success ? 'border-green-500/40 bg-green-500/10' : 'border-red-500/40 bg-red-500/10'}`}
                >
                  <div className="flex items-center gap-2 font-medium">
                    {t.success ? <CheckCircle2 className="h-4 w-4 text-green-400" /> : <XCircle className="h-4 w-4 text-red-400" />}
                    {name}.json
                    <span className={t.success ? 'text-green-400' : 'text-red-400'}>{t.success ? 'Success' : 'Failed'}</span>
                    <span className="ml-auto text-xs text-muted-foreground">{t.timestamp.toLocaleTimeString()}</span>
                  </div>
                  <div className="mt-1 text-xs text-muted-foreground">{t.success ? testSummary(name, t.content) : t.error}</div>
                </div>
              );
            })}
          </div>

          <div className="space-y-2">
            <h4 className="font-medium">Cache Management</h4>
            <div className="flex flex-wrap gap-2">
              <button type="button" className={secondary} disabled={purging} onClick={purgeManifestCache}>
                <RefreshCw className={`h-4 w-4 ${purging ? 'animate-spin' : ''}`} /> {purging ? 'Purging...' : 'Purge manifest cache'}
              </button>
              <button type="button" className={secondary} disabled={purging} onClick={() => setAskPurge(true)}>
                <Trash2 className={`h-4 w-4 ${purging ? 'animate-spin' : ''}`} /> {purging ? 'Purging...' : 'Purge all cache'}
              </button>
            </div>
            <p className="text-xs text-muted-foreground">Purge cache to ensure updated files are served immediately after deployment.</p>
          </div>

          <div className="space-y-2">
            <h4 className="font-medium">Changelog Management</h4>
            <button type="button" className={primary} onClick={generateChangelog}>
              <FileText className="h-4 w-4" /> Generate changelog.json
            </button>
            <p className="text-xs text-muted-foreground">Generate and upload changelog.json from published entries.</p>
          </div>

          <p className="text-xs text-muted-foreground">CDN credentials and configuration management will be available here.</p>
        </section>

        <section className="glass h-fit space-y-4 rounded-lg border border-border/20 p-5 text-sm text-foreground">
          <div>
            <h3 className="flex items-center gap-2 text-lg font-semibold">
              <Server className="h-5 w-5" /> Server Status
            </h3>
            <p className="text-muted-foreground">Monitor backend services and health</p>
          </div>
          <div className="flex items-center gap-3 rounded-md border border-border/20 p-3" data-testid="health" data-status={status}>
            <span className={`h-3 w-3 rounded-full ${dot}`} />
            <span>Admin Backend: {status === 'online' ? 'Online' : status === 'offline' ? 'Offline' : 'Checking...'}</span>
            {version && (
              <span className="text-xs text-muted-foreground" data-testid="health-version">
                v{version}
              </span>
            )}
            <button
              type="button"
              className="ml-auto text-muted-foreground hover:text-foreground disabled:opacity-50"
              title="Refresh status"
              aria-label="Refresh status"
              disabled={status === 'checking'}
              onClick={() => void health.checkHealth()}
            >
              <RefreshCw className={`h-4 w-4 ${status === 'checking' ? 'animate-spin' : ''}`} />
            </button>
          </div>
          {lastChecked && <div className="text-xs text-muted-foreground">Last checked: {lastChecked.toLocaleTimeString()}</div>}
        </section>
      </div>

      <Dialog open={askPurge} title="Purge all cache" onClose={() => setAskPurge(false)} testId="purge-confirm">
        <div className="space-y-4 text-sm text-foreground">
          <p>{PURGE_QUESTION}</p>
          <div className="flex justify-end gap-2">
            <button type="button" className={secondary} onClick={() => setAskPurge(false)}>
              Cancel
            </button>
            <button type="button" className={danger} onClick={purgeAllCache}>
              Purge
            </button>
          </div>
        </div>
      </Dialog>
    </div>
  );
}
