// Render times of the heaviest tabs in Debian's Chromium against the built page, printed as figures,
// never a pass or fail on time. A real click is timed by the browser's event timing: from the input to
// the next frame on screen (style, layout and paint included). "Every row" runs on until the frame in
// which the last row of the list is drawn. The floor is a click that draws one small card: what any
// click costs on this machine at this moment.
//
// Those are wall-clock times, which a busy machine stretches. Beside them stands the CPU time of the
// page's main thread over the same spans, from the browser's trace: the tasks from the one that handles
// the click to the one that commits the first frame after it, and on to the last row. A shared
// development machine changes that figure much less.

import { loadavg } from 'node:os';
import type { Page } from 'playwright-core';
import { describe, it } from 'vitest';
import { buildReviewGroups } from '../src/app/tabs/review';
import { openPage, useSuite } from '../tests/browser/harness';
import { largeRun, manyFindingsRun } from '../tests/browser/tabFixtures';

const suite = useSuite();
const REPEATS = 7;
const LOG = '/home/steve/.minecraft/logs/latest.log';
const ROWS = '.kvt-table tbody tr';
const ERRORS = largeRun(LOG).templates.filter((template) => template.level === 'error').length;
const STEPS = buildReviewGroups(manyFindingsRun(LOG).findings, (finding) => finding.title_en).length;

interface Timing {
  first: number;
  all: number;
  cpuFirst: number;
  cpuAll: number;
}

declare global {
  interface Window {
    __clicks?: PerformanceEntry[];
  }
}

interface TraceEvent {
  name: string;
  ph: string;
  pid: number;
  tid: number;
  ts: number;
  dur?: number;
  tdur?: number;
  args?: { data?: { type?: string } };
}

/**
 * Main-thread CPU milliseconds of a traced click: to the first frame committed after the click's
 * handler, and over the whole trace, which ends once the last row is drawn.
 */
function mainThreadCpu(events: TraceEvent[]): { cpuFirst: number; cpuAll: number } {
  const click = events.find((event) => event.name === 'EventDispatch' && event.args?.data?.type === 'click');
  if (click == null) return { cpuFirst: NaN, cpuAll: NaN };
  const onMain = (event: TraceEvent) => event.pid === click.pid && event.tid === click.tid && event.ph === 'X';
  const tasks = events.filter((event) => onMain(event) && event.name === 'RunTask').sort((a, b) => a.ts - b.ts);
  const clickTask = tasks.filter((task) => task.ts <= click.ts).at(-1) ?? click;
  const commit = events.find((event) => onMain(event) && event.name === 'Commit' && event.ts >= click.ts + (click.dur ?? 0));
  const cpu = (until: number) =>
    tasks.filter((task) => task.ts >= clickTask.ts && task.ts <= until).reduce((sum, task) => sum + (task.tdur ?? 0), 0) / 1000;
  return { cpuFirst: commit == null ? NaN : cpu(commit.ts), cpuAll: cpu(Infinity) };
}

async function timeClick(page: Page, target: string, rowSelector: string, rows: number): Promise<Timing> {
  await page.evaluate(() => {
    window.__clicks = [];
    new PerformanceObserver((list) => window.__clicks!.push(...list.getEntriesByName('click'))).observe({
      type: 'event',
      durationThreshold: 16,
    } as PerformanceObserverInit);
  });
  const browser = suite.browser;
  await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] });
  await page.locator(target).click();
  const wall = await page.evaluate(
    async ([rowSelector, rows]) => {
      const nextFrame = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
      while (document.querySelectorAll(rowSelector).length !== rows) await nextFrame();
      const end = performance.now();
      // Entries arrive a little after their frame; none at all means under the 16 ms threshold.
      for (let wait = 0; wait < 20 && window.__clicks!.length === 0; wait += 1) await nextFrame();
      const click = window.__clicks![0];
      return click == null ? { first: 16, all: 16 } : { first: click.duration, all: Math.max(click.duration, end - click.startTime) };
    },
    [rowSelector, rows] as const,
  );
  const trace = JSON.parse((await browser.stopTracing()).toString()) as { traceEvents: TraceEvent[] };
  return { ...wall, ...mainThreadCpu(trace.traceEvents) };
}

async function loadRun(page: Page): Promise<void> {
  await page.getByRole('button', { name: 'Import logs' }).click();
  await page.locator('.kvt-modal .kvt-button-primary').click();
  await page.getByText('Run loaded').waitFor();
}

function figure(times: number[]): string {
  const sorted = [...times].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)] ?? 0;
  return `median ${median.toFixed(0)} ms, slowest ${(sorted.at(-1) ?? 0).toFixed(0)} ms`;
}

/** How busy the machine was over the last minute, for the reader of the wall-clock figures. */
function load(): string {
  return `load average ${loadavg()[0]!.toFixed(1)} on this machine`;
}

function summary(label: string, timings: Timing[]): string {
  const column = (pick: (timing: Timing) => number) => figure(timings.map(pick));
  return (
    `${label}:\n  wall: on screen ${column((timing) => timing.first)}; every row ${column((timing) => timing.all)}` +
    `\n  main-thread CPU: to the first frame ${column((timing) => timing.cpuFirst)}; to the last row ${column((timing) => timing.cpuAll)}`
  );
}

async function runPage(run: ReturnType<typeof largeRun>) {
  const candidates = [{ path: LOG, name: 'latest.log', folder: '/home/steve/.minecraft/logs', modified_at: 1, size_bytes: 1 }];
  const { page } = await openPage(suite, { scenario: { candidates, runs: { [LOG]: run } } });
  await loadRun(page);
  return page;
}

describe('tab render benchmark', () => {
  it('frequent messages: 500 templates of 4000-byte samples', async () => {
    const floor: Timing[] = [];
    const open: Timing[] = [];
    const toError: Timing[] = [];
    const toAll: Timing[] = [];
    for (let repeat = 0; repeat < REPEATS; repeat += 1) {
      const page = await runPage(largeRun(LOG));
      // The large run has no findings: the conflicts tab is one small card.
      floor.push(await timeClick(page, '.kvt-tab >> text="Conflicts"', '.kvt-content .kvt-card', 1));
      open.push(await timeClick(page, '.kvt-tab >> text="Frequent messages"', ROWS, 500));
      toError.push(await timeClick(page, '.kvt-toggle >> text=/^Error /', ROWS, ERRORS));
      toAll.push(await timeClick(page, '.kvt-toggle >> text=/^All /', ROWS, 500));
      await page.context().close();
    }
    console.log(
      [
        summary('floor, a click that draws one small card', floor),
        summary('frequent messages, opening the tab', open),
        summary('frequent messages, All to Error', toError),
        summary('frequent messages, Error to All', toAll),
        load(),
      ].join('\n'),
    );
  });

  it('review: 200 findings over 60 mods', async () => {
    const open: Timing[] = [];
    for (let repeat = 0; repeat < REPEATS; repeat += 1) {
      const page = await runPage(manyFindingsRun(LOG));
      open.push(await timeClick(page, '.kvt-tab >> text="Review"', '.kvt-review-step', STEPS));
      await page.context().close();
    }
    console.log(`${summary(`review, opening the tab (${STEPS} steps)`, open)}\n${load()}`);
  });
});
