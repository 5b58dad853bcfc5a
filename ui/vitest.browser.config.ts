import { defineConfig } from 'vitest/config';

// Browser tests drive Debian's Chromium through playwright-core against the built page;
// they run in Node and need no Svelte transform of their own.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/browser/**/*.browser.test.ts'],
    testTimeout: 30_000,
    hookTimeout: 60_000,
    maxWorkers: '50%',
    // Generous: CI machines may be busy with the native suites at the same time.
    expect: { poll: { timeout: 10_000, interval: 50 } },
  },
});
