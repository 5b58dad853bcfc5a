// Serves the built page on 127.0.0.1 under a strict content-security policy and drives Debian's
// Chromium through playwright-core. Each test file gets its own server (on a free port) and browser,
// so suites from several build trees can run at once.

import { createServer, type Server } from 'node:http';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import type { AddressInfo } from 'node:net';
import { extname, join, normalize, resolve } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { afterAll, beforeAll, expect } from 'vitest';
import { installFakeShell, type FakeScenario } from './fakeShell';

const ROOT = resolve(import.meta.dirname, '../..');
export const DIST_DIR = resolve(process.env.NUVREL_UI_DIST ?? join(ROOT, 'dist'));
export const SCREENSHOT_DIR = resolve(process.env.NUVREL_UI_SCREENSHOTS ?? join(ROOT, 'test-results', 'screenshots'));
const CHROMIUM = process.env.NUVREL_CHROMIUM ?? '/usr/bin/chromium';

// What the desktop shell will send with every document.
export const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; " +
  "connect-src 'self'; object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'";

const CONTENT_TYPES: Record<string, string> = {
  '.html': 'text/html',
  '.css': 'text/css',
  '.js': 'text/javascript',
  '.map': 'application/json',
};

function startServer(): Promise<Server> {
  if (!existsSync(join(DIST_DIR, 'index.html'))) {
    throw new Error(`no built page in ${DIST_DIR}: run "npm run build" first`);
  }
  const server = createServer((request, response) => {
    const path = new URL(request.url ?? '/', 'http://x').pathname;
    // Chromium asks for an icon that the desktop web view never requests.
    if (path === '/favicon.ico') {
      response.writeHead(204).end();
      return;
    }
    const file = normalize(join(DIST_DIR, path === '/' ? 'index.html' : path));
    const type = CONTENT_TYPES[extname(file)];
    if (!file.startsWith(DIST_DIR) || type == null || !existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': type, 'Content-Security-Policy': CSP });
    response.end(readFileSync(file));
  });
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done(server)));
}

export interface Suite {
  baseUrl: string;
  browser: Browser;
}

/** Starts the server and the browser for one test file. */
export function useSuite(): Suite {
  const suite = {} as Suite;
  let server: Server | undefined;
  beforeAll(async () => {
    server = await startServer();
    suite.baseUrl = `http://127.0.0.1:${(server.address() as AddressInfo).port}/`;
    suite.browser = await chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      // playwright-core starts every browser with a fresh, temporary --user-data-dir of its own.
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--no-first-run',
      ],
    });
  });
  afterAll(async () => {
    await suite.browser?.close();
    await new Promise((done) => (server ? server.close(done) : done(undefined)));
  });
  return suite;
}

export interface OpenOptions {
  /** Without a scenario the page runs as in an ordinary browser: no shell at all. */
  scenario?: FakeScenario;
  width?: number;
  height?: number;
  storage?: Record<string, string>;
}

export interface OpenedPage {
  page: Page;
  /** Console errors, page errors and policy violations seen so far; a test ends expecting none. */
  problems: string[];
}

export async function openPage(suite: Suite, options: OpenOptions = {}): Promise<OpenedPage> {
  const context = await suite.browser.newContext({
    viewport: { width: options.width ?? 1180, height: options.height ?? 800 },
    locale: 'en-US',
    timezoneId: 'UTC',
  });
  context.setDefaultTimeout(10_000);
  const page = await context.newPage();
  const problems: string[] = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page: ${error.message}`));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      console.error(`policy violation: ${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  if (options.storage) {
    await page.addInitScript((entries: Record<string, string>) => {
      if (sessionStorage.getItem('seeded') == null) {
        for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
        sessionStorage.setItem('seeded', '1');
      }
    }, options.storage);
  }
  if (options.scenario) await page.addInitScript(installFakeShell, options.scenario);
  await page.goto(suite.baseUrl);
  await expect.poll(() => page.locator('.kvt-shell').count()).toBe(1);
  return { page, problems };
}

export async function screenshot(page: Page, name: string): Promise<void> {
  mkdirSync(SCREENSHOT_DIR, { recursive: true });
  await page.screenshot({ path: join(SCREENSHOT_DIR, `${name}.png`) });
}

/** The commands the fake shell received, in order. */
export function shellCalls(page: Page): Promise<{ command: string; args: Record<string, unknown> }[]> {
  return page.evaluate(() => window.__fake?.calls ?? []);
}

/** The colour of one pixel of the rendered page, as red, green and blue from 0 to 255. */
export async function pixelAt(page: Page, x: number, y: number): Promise<[number, number, number]> {
  const png = await page.screenshot({ clip: { x: Math.floor(x), y: Math.floor(y), width: 1, height: 1 } });
  // The page decodes the image itself: no image library needed on this side.
  return page.evaluate(async (base64) => {
    const image = new Image();
    image.src = `data:image/png;base64,${base64}`;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = 1;
    canvas.height = 1;
    const context = canvas.getContext('2d')!;
    context.drawImage(image, 0, 0);
    const [red, green, blue] = context.getImageData(0, 0, 1, 1).data;
    return [red!, green!, blue!] as [number, number, number];
  }, png.toString('base64'));
}
