import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { resolve } from 'node:path';

// The web view is Chromium 102: keep the output within what it runs.
export default defineConfig({
  plugins: [react()],
  base: './',
  build: {
    target: 'chrome102',
    outDir: 'dist',
    emptyOutDir: true,
    rollupOptions: {
      input: {
        index: resolve(import.meta.dirname, 'index.html'),
        splashscreen: resolve(import.meta.dirname, 'splashscreen.html'),
      },
    },
  },
  test: {
    environment: 'jsdom',
    globals: true,
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
