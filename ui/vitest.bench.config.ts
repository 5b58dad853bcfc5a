import { defineConfig } from 'vitest/config';

// The browser benchmarks: figures printed for a reader, never a pass or fail on time.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['bench/**/*.bench.test.ts'],
    testTimeout: 300_000,
    hookTimeout: 60_000,
    fileParallelism: false,
    expect: { poll: { timeout: 30_000, interval: 20 } },
  },
});
