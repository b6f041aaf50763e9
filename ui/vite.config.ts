import { defineConfig, type Plugin, type ViteUserConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { existsSync, readdirSync } from 'node:fs';
import { resolve } from 'node:path';

const root = import.meta.dirname;

// The splash page stands alone: its script is bundled on its own and written
// into the page, so the splash window loads one file and shares no chunk.
function inlineSplashScript(): Plugin {
  return {
    name: 'vyr-inline-splash-script',
    enforce: 'post',
    generateBundle(_options, bundle) {
      const page = Object.values(bundle).find((f) => f.type === 'asset' && f.fileName === 'splashscreen.html');
      if (!page || page.type !== 'asset') this.error('splashscreen.html missing from the bundle');
      let html = String(page.source);
      for (const [name, chunk] of Object.entries(bundle)) {
        if (chunk.type !== 'chunk') continue;
        if (chunk.imports.length || chunk.dynamicImports.length) {
          this.error(`splash script ${name} imports other chunks; it must stand alone`);
        }
        const tag = new RegExp(`<script type="module"[^>]*src="[^"]*${chunk.fileName.replace(/[.]/g, '\\.')}"[^>]*></script>`);
        if (!tag.test(html)) this.error(`no script tag for ${chunk.fileName} in splashscreen.html`);
        const code = chunk.code.replace(/<\/script/gi, '<\\/script');
        html = html.replace(tag, () => `<script type="module">${code}</script>`);
        delete bundle[name];
      }
      page.source = html;
    },
  };
}

// Every test page is e2e/NAME/NAME.html; each is an input of the test build.
function testPages(): Record<string, string> {
  const dir = resolve(root, 'e2e');
  return Object.fromEntries(
    readdirSync(dir, { withFileTypes: true })
      .filter((d) => d.isDirectory() && existsSync(resolve(dir, d.name, `${d.name}.html`)))
      .map((d) => [d.name, resolve(dir, d.name, `${d.name}.html`)]),
  );
}

export default defineConfig(({ mode }): ViteUserConfig => {
  const shared: ViteUserConfig = {
    plugins: [react()],
    base: './',
    // The development address the shell's development builds load.
    server: { host: '127.0.0.1', port: 1420, strictPort: true },
    test: {
      environment: 'jsdom',
      globals: true,
      include: ['src/**/*.test.{ts,tsx}'],
      setupFiles: ['src/test/setup.ts'],
      // A hang guard, not a speed target: the first test of a file also pays
      // for loading its modules, several seconds on a loaded machine.
      testTimeout: 60_000,
      hookTimeout: 60_000,
    },
  };
  // The web view is Chromium 102: keep the output within what it runs.
  const build: NonNullable<ViteUserConfig['build']> = { target: 'chrome102', cssTarget: 'chrome102', modulePreload: { polyfill: false } };

  if (mode === 'splash') {
    return {
      ...shared,
      plugins: [inlineSplashScript()],
      build: {
        ...build,
        outDir: 'dist',
        emptyOutDir: false,
        rollupOptions: { input: { splashscreen: resolve(root, 'splashscreen.html') } },
      },
    };
  }
  if (mode === 'e2e') {
    // Test-only pages (the component sheet); never part of the shipped build.
    process.env.VYR_E2E_PAGES = '1';
    return {
      ...shared,
      build: {
        ...build,
        outDir: 'dist-e2e',
        emptyOutDir: true,
        rollupOptions: { input: testPages() },
      },
    };
  }
  return {
    ...shared,
    build: {
      ...build,
      outDir: 'dist',
      emptyOutDir: true,
      rollupOptions: { input: { index: resolve(root, 'index.html') } },
    },
  };
});
