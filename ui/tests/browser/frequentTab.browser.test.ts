import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { template } from '../../src/testing/records';
import { openPage, screenshot, useSuite } from './harness';
import { LONG_MOD, largeRun, openWithRun, tableRows, tabsRun, traceSample } from './tabFixtures';

const suite = useSuite();
const LATEST = '/home/steve/.minecraft/logs/latest.log';
const OTHER = '/home/steve/.minecraft/logs/other.log';

const heading = (page: Page) => page.locator('.kvt-card-title').textContent();
const chips = (page: Page) => page.locator('.kvt-toggle').allTextContents();
const activeChip = (page: Page) => page.locator('.kvt-toggle.is-on').textContent();
const chip = (page: Page, label: string) => page.locator('.kvt-toggle', { hasText: new RegExp(`^${label} `) });

async function showFrequent(page: Page): Promise<void> {
  await page.getByRole('tab', { name: /^(Frequent messages|Häufige Meldungen)$/ }).click();
}

describe('frequent messages tab', () => {
  it('without a run reads Top 0 of total 0 and shows only the All chip', async () => {
    const { page, problems } = await openPage(suite, { scenario: { candidates: [], runs: {} } });
    await showFrequent(page);
    expect(await heading(page)).toBe('Frequent messages Top 0 of total 0');
    expect(await chips(page)).toEqual(['All 0']);
    expect(await activeChip(page)).toBe('All 0');
    expect(await page.locator('.kvt-card .kvt-empty').textContent()).toBe('Nothing to show yet.');
    expect(await page.locator('.kvt-table').count()).toBe(0);
    expect(problems).toEqual([]);
  });

  it('lists the templates as delivered and narrows them to one level', async () => {
    const { page, problems } = await openWithRun(suite, tabsRun(LATEST));
    await showFrequent(page);
    expect(await heading(page)).toBe('Frequent messages Top 8 of total 1234');
    // Trace is counted by no chip; the level-less template counts as Info.
    expect(await chips(page)).toEqual(['All 8', 'Fatal 1', 'Error 2', 'Warn 1', 'Info 2', 'Debug 1']);
    expect(await page.locator('.kvt-table th').allTextContents()).toEqual(['Count', 'Level', 'Sample', 'Mod', 'Lines']);
    const rows = await tableRows(page);
    expect(rows.map(([count, level, , mod, lines]) => [count, level, mod, lines])).toEqual([
      ['480', 'info', '-', '12-4810'],
      ['120', 'warn', 'create', '40-901'],
      ['57', 'error', 'sodium', '77-3002'],
      ['12', '?', '-', '5-5'],
      ['9', 'error', LONG_MOD, '300-320'],
      ['3', 'debug', '-', '2-3'],
      ['2', 'trace', '-', '90-91'],
      ['1', 'fatal', '-', '5000-5000'],
    ]);
    expect(await page.locator('.kvt-table .kvt-pill').evaluateAll((pills) => pills.map((pill) => pill.className))).toEqual(
      ['ok', 'heuristic', 'conflict', 'ok', 'conflict', 'ok', 'ok', 'fatal'].map((kind) => `kvt-pill kvt-pill-${kind}`),
    );

    // The sample with continuation lines: the whole text in the tooltip and the cell, on one line, coloured.
    const trace = tabsRun(LATEST).templates[2]!.sample;
    const cell = page.locator('.kvt-sample').nth(2);
    expect(await cell.getAttribute('title')).toBe(trace);
    expect(rows[2]![2]).toBe(trace);
    expect(await cell.locator('.kvt-code-line').count()).toBe(1);
    const height = await cell.evaluate((td) => td.getBoundingClientRect().height);
    expect(height).toBe(await page.locator('.kvt-sample').first().evaluate((td) => td.getBoundingClientRect().height));
    expect(await cell.locator('.kvt-tok-kw').first().textContent()).toBe('Cannot');
    expect(await cell.locator('.kvt-tok-string').first().textContent()).toBe('"Object.hashCode()"');
    await screenshot(page, 'frequent-all');

    await chip(page, 'Error').click();
    expect(await heading(page)).toBe('Frequent messages Top 2 of total 1234');
    expect(await activeChip(page)).toBe('Error 2');
    expect((await tableRows(page)).map((row) => row[0])).toEqual(['57', '9']);
    // A second click on the active chip goes back to All.
    await chip(page, 'Error').click();
    expect(await activeChip(page)).toBe('All 8');
    expect(await page.locator('.kvt-table tbody tr').count()).toBe(8);

    await chip(page, 'Info').click();
    expect((await tableRows(page)).map((row) => row.slice(0, 2))).toEqual([
      ['480', 'info'],
      ['12', '?'],
    ]);
    await screenshot(page, 'frequent-info');
    // Clicking All while another level is on, then again while All is on.
    await chip(page, 'All').click();
    await chip(page, 'All').click();
    expect(await activeChip(page)).toBe('All 8');
    expect(problems).toEqual([]);
  });

  it('speaks German, and a new analysis keeps the chosen level', async () => {
    const warnOnly = {
      ...tabsRun(OTHER),
      templates_total: 2,
      templates: [template(1, { level: 'warn', count: 5 }), template(2, { level: 'warn', count: 4, sample: traceSample('x', 100) })],
    };
    const { page, problems } = await openWithRun(suite, tabsRun(LATEST), { scenario: { runs: { [LATEST]: tabsRun(LATEST), [OTHER]: warnOnly }, pickFiles: [OTHER] } });
    await page.getByRole('button', { name: 'DE' }).click();
    await showFrequent(page);
    expect(await heading(page)).toBe('Häufige Meldungen Top 8 von insgesamt 1234');
    expect(await chips(page)).toEqual(['Alle 8', 'Fatal 1', 'Fehler 2', 'Warnung 1', 'Info 2', 'Debug 1']);
    expect(await page.locator('.kvt-table th').allTextContents()).toEqual(['Anzahl', 'Stufe', 'Muster', 'Mod', 'Zeilen']);
    await chip(page, 'Warnung').click();
    await screenshot(page, 'frequent-de');

    await page.getByRole('button', { name: 'Logs importieren' }).click();
    await page.getByRole('button', { name: 'Dateien durchsuchen...' }).click();
    await expect.poll(() => heading(page)).toBe('Häufige Meldungen Top 2 von insgesamt 2');
    expect(await chips(page)).toEqual(['Alle 2', 'Warnung 2']);
    expect(await activeChip(page)).toBe('Warnung 2');

    // Leaving the tab forgets the level.
    await page.getByRole('tab', { name: 'Übersicht' }).click();
    await showFrequent(page);
    expect(await activeChip(page)).toBe('Alle 2');
    expect(problems).toEqual([]);
  });

  // Three full tables of 500 rows: more than the default time when the machine is shared with other builds.
  it('draws all 500 templates of a full run and filters them', async () => {
    const run = largeRun(LATEST);
    const { page, problems } = await openWithRun(suite, run);
    await showFrequent(page);
    expect(await heading(page)).toBe('Frequent messages Top 500 of total 2345');
    await expect.poll(() => page.locator('.kvt-table tbody tr').count()).toBe(500);
    const errors = run.templates.filter((item) => item.level === 'error');
    await chip(page, 'Error').click();
    expect(await heading(page)).toBe(`Frequent messages Top ${errors.length} of total 2345`);
    await expect.poll(() => page.locator('.kvt-table tbody tr').count()).toBe(errors.length);
    expect((await tableRows(page)).map((row) => Number(row[0]))).toEqual(errors.map((item) => item.count));
    await chip(page, 'All').click();
    await expect.poll(() => page.locator('.kvt-table tbody tr').count()).toBe(500);
    // Back under All the rows kept from the Error list stand among the new ones in the delivered order.
    expect((await tableRows(page)).map((row) => Number(row[0]))).toEqual(run.templates.map((item) => item.count));
    expect(problems).toEqual([]);
  }, 90_000);
});

