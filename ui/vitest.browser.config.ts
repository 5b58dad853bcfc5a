import { defineConfig } from 'vitest/config';

// Browser tests drive Debian's Chromium through playwright-core against the built page;
// they run in Node and need no Svelte transform of their own.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/browser/**/*.browser.test.ts'],
    testTimeout: 30_000,
    hookTimeout: 60_000,
    maxWorkers: 4,
  },
});
