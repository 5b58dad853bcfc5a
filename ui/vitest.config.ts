import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { buildDefines } from './buildSettings.config';

export default defineConfig({
  plugins: [svelte()],
  define: buildDefines,
  // The client build of Svelte, so that runes in the state classes behave as on the page.
  resolve: { conditions: ['browser'] },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts'],
    exclude: ['**/*.browser.test.ts', 'node_modules/**'],
  },
});
