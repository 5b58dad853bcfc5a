import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { resolve } from 'node:path';
import { buildDefines } from './buildSettings.config';

// The native build passes its own output folder so that several build trees never share one.
const outDir = process.env.NUVREL_UI_OUT ? resolve(process.env.NUVREL_UI_OUT) : 'dist';

export default defineConfig({
  plugins: [svelte()],
  define: buildDefines,
  server: { port: 5193, strictPort: true, host: '127.0.0.1' },
  build: {
    outDir,
    emptyOutDir: true,
    sourcemap: true,
    // Everything stays in files: the page runs under a policy that forbids inline script.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
});
