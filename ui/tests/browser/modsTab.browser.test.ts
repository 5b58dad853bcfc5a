import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { openPage, screenshot, shellCalls, useSuite } from './harness';
import { LONG_MOD, openWithRun, scannedTabsRun, tableRows, tabsRun } from './tabFixtures';

const suite = useSuite();
const LATEST = '/home/steve/.minecraft/logs/latest.log';
const MODS = '/home/steve/.minecraft/mods';
const NOTICE =
  'No mods folder selected. Version and loader metadata come from the jar scan - current rows are derived from log namespaces only.';

const rerunButton = (page: Page) => page.getByRole('button', { name: 'Choose mods folder & re-analyze' });
const analyses = async (page: Page) =>
  (await shellCalls(page)).filter((call) => call.command === 'analyze_logs').map((call) => call.args);
const folderDialogs = (page: Page) => page.evaluate(() => window.__fake?.openDialogs.filter((options) => options.directory).length);
const storedFolder = (page: Page) => page.evaluate(() => localStorage.getItem('kvt.mods.dir'));
/** The classes of the loader and problem cells of each row. */
const cellMarks = (page: Page) =>
  page.locator('.kvt-table tbody tr').evaluateAll((rows) =>
    rows.map((row) => [row.children[2]?.className ?? '', row.children[4]?.className ?? '']),
  );

async function showMods(page: Page): Promise<void> {
  await page.getByRole('tab', { name: 'Mods' }).click();
}

describe('mods tab', () => {
  it('without a run shows the empty mods card only', async () => {
    const { page, problems } = await openPage(suite, { scenario: { candidates: [], runs: {} } });
    await showMods(page);
    expect(await page.locator('.kvt-card').count()).toBe(1);
    expect(await page.locator('.kvt-card > *').allTextContents()).toEqual(['Mods', 'Nothing to show yet.']);
    expect(problems).toEqual([]);
  });

  it('without a mods folder shows namespace rows under the notice, and re-analyses with a chosen folder', async () => {
    const { page, problems } = await openWithRun(suite, tabsRun(LATEST), {
      scenario: { pickModsDir: MODS, scannedRuns: { [LATEST]: scannedTabsRun(LATEST) } },
    });
    await showMods(page);
    expect(await page.locator('.kvt-card-warning .kvt-empty').textContent()).toBe(NOTICE);
    expect(await page.locator('.kvt-table th').allTextContents()).toEqual(['Mod', 'Version', 'Loader', 'Events', 'Problems']);
    // Namespaces have no version or loader of their own: the run's loader shows, muted.
    expect(await tableRows(page)).toEqual([
      ['sodium', '-', 'fabric', '57', '57'],
      ['create', '-', 'fabric', '140', '19'],
      [LONG_MOD, '-', 'fabric', '9', '9'],
      ['minecraft', '-', 'fabric', '900', '0'],
    ]);
    const muted = 'kvt-muted-dash';
    const problem = 'kvt-col-num kvt-strong kvt-problem';
    expect(await cellMarks(page)).toEqual([
      [muted, problem],
      [muted, problem],
      [muted, problem],
      [muted, 'kvt-col-num kvt-strong'],
    ]);
    expect(await page.getByText('Scan warnings').count()).toBe(0);
    await screenshot(page, 'mods-noscan');

    await rerunButton(page).click();
    await expect.poll(() => page.locator('.kvt-card-warning').count()).toBe(0);
    expect(await analyses(page)).toEqual([
      { paths: [LATEST], modsDir: null },
      { paths: [LATEST], modsDir: MODS },
    ]);
    expect(await storedFolder(page)).toBe(MODS);
    // A mod without a name shows its id; a plugin without a loader of its own shows the run's, muted.
    expect(await tableRows(page)).toEqual([
      ['Sodium', '0.5.3', 'fabric', '57', '57'],
      ['Create', '0.5.1', 'fabric', '140', '19'],
      ['WorldEdit', '-', 'fabric', '3', '0'],
      ['nodisplay', '1.0', 'fabric', '0', '0'],
    ]);
    expect((await cellMarks(page)).map(([loader]) => loader)).toEqual(['', '', muted, '']);
    expect(await page.locator('.kvt-card').last().locator('.kvt-card-title').textContent()).toBe('Scan warnings');
    expect(await page.locator('.kvt-warning-list li').allTextContents()).toEqual(scannedTabsRun(LATEST).mods_warnings);
    await screenshot(page, 'mods-scanned');

    // The next import dialog names the folder.
    await page.getByRole('button', { name: 'Import logs' }).click();
    await expect.poll(() => page.locator('.kvt-modal > .kvt-empty').last().textContent()).toBe(`Mods folder: ${MODS}`);
    expect(problems).toEqual([]);
  });

  it('changes nothing when the folder dialog is cancelled, and shows a failing dialog', async () => {
    const { page, problems } = await openWithRun(suite, tabsRun(LATEST));
    await showMods(page);
    await rerunButton(page).click();
    await expect.poll(() => folderDialogs(page)).toBe(1);
    expect(await analyses(page)).toHaveLength(1);
    expect(await storedFolder(page)).toBeNull();
    expect(await page.locator('.kvt-card-warning').count()).toBe(1);

    const failing = await openWithRun(suite, tabsRun(LATEST), { scenario: { modsDirError: 'folder dialog unavailable: no portal' } });
    await showMods(failing.page);
    await rerunButton(failing.page).click();
    await expect.poll(() => failing.page.getByRole('alert').locator('span').textContent()).toBe('Error: folder dialog unavailable: no portal');
    expect(await analyses(failing.page)).toHaveLength(1);
    expect(await storedFolder(failing.page)).toBeNull();
    expect([...problems, ...failing.problems]).toEqual([]);
  });

  it('ignores the button while an analysis runs', async () => {
    const other = '/home/steve/.minecraft/logs/other.log';
    const { page, problems } = await openPage(suite, {
      scenario: {
        candidates: [{ path: LATEST, name: 'latest.log', folder: '/home/steve/.minecraft/logs', modified_at: 1, size_bytes: 1 }],
        runs: { [LATEST]: tabsRun(LATEST) },
        pickFiles: [other],
        pickModsDir: MODS,
        stepProgress: true,
      },
    });
    const step = (times: number) => page.evaluate((times) => Array.from({ length: times }, () => window.__fake?.step()), times);
    await page.getByRole('button', { name: 'Import logs' }).click();
    await page.getByRole('button', { name: 'Analyze selected (1)' }).click();
    // Six progress events and the answer.
    await step(7);
    await expect.poll(() => page.locator('.kvt-statusbar > :last-child').textContent()).toBe('latest.log');

    await showMods(page);
    await page.getByRole('button', { name: 'Import logs' }).click();
    await page.getByRole('button', { name: 'Browse files...' }).click();
    await step(1);
    await expect.poll(() => page.getByRole('progressbar').count()).toBe(1);
    await rerunButton(page).click();
    expect(await rerunButton(page).isEnabled()).toBe(true);
    await step(6);
    await expect.poll(() => page.locator('.kvt-statusbar > :last-child').textContent()).toBe('other.log');
    expect(await folderDialogs(page)).toBe(0);
    expect((await analyses(page)).map((args) => args.paths)).toEqual([[LATEST], [other]]);
    expect(problems).toEqual([]);
  });

  it('speaks German', async () => {
    const { page, problems } = await openWithRun(suite, tabsRun(LATEST), {
      storage: { 'kvt.locale': 'de' },
      scenario: { pickModsDir: MODS, scannedRuns: { [LATEST]: scannedTabsRun(LATEST) } },
    });
    await showMods(page);
    expect(await page.locator('.kvt-card-warning .kvt-empty').textContent()).toBe(
      'Kein Mods-Ordner gewählt. Versions- und Loader-Metadaten kommen aus dem JAR-Scan - die aktuellen Zeilen sind nur ueber Log-Namespaces abgeleitet.',
    );
    expect(await page.locator('.kvt-table th').allTextContents()).toEqual(['Mod', 'Version', 'Loader', 'Events', 'Probleme']);
    await screenshot(page, 'mods-de');
    await page.getByRole('button', { name: 'Mods-Ordner wählen & neu analysieren' }).click();
    await expect.poll(() => page.locator('.kvt-card-title').allTextContents()).toEqual(['Mods', 'Scan-Warnungen']);
    // Warnings are native texts: English in both languages.
    expect(await page.locator('.kvt-warning-list li').first().textContent()).toBe(scannedTabsRun(LATEST).mods_warnings[0]);
    expect(problems).toEqual([]);
  });
});
