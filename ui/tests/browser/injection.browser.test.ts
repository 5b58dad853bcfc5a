import { describe, expect, it } from 'vitest';
import { candidate, sampleRun } from './fixtures';
import { openPage, screenshot, useSuite } from './harness';
import { finding, mod } from '../../src/testing/records';
import { openWithRun, tableRows, tabsRun } from './tabFixtures';

const suite = useSuite();

// Markup that would run script if any of these texts reached the page as HTML.
const EVIL = '<img src=x onerror="window.__pwned=1">';
const FOLDER = `/home/steve/${EVIL}`;
const NAME = `${EVIL}.log`;
const PATH = `${FOLDER}/${NAME}`;
const BROKEN = `/home/steve/broken-${EVIL}.log`;

function evilRun() {
  const run = sampleRun(PATH);
  run.label = NAME;
  run.mc_version = EVIL;
  run.findings = run.findings.map((finding) => ({
    ...finding,
    title_en: `${finding.title_en} ${EVIL}`,
    title_de: null,
    recommendation_en: finding.recommendation_en && `${finding.recommendation_en} ${EVIL}`,
    attributed_mod: finding.attributed_mod && EVIL,
    sample_lines: finding.sample_lines.length ? [`at ${EVIL} "${EVIL}" error`] : [],
  }));
  return run;
}

describe('text from logs, rules, jars, file names and errors', () => {
  it('is shown literally and never becomes markup', async () => {
    const { page, problems } = await openPage(suite, {
      scenario: {
        candidates: [candidate(NAME, FOLDER, 1_700_000_000, 4096)],
        runs: { [PATH]: evilRun() },
        failures: { [BROKEN]: `${BROKEN}: ${EVIL}` },
        pickFiles: [BROKEN],
      },
    });
    await page.getByRole('button', { name: 'Import logs' }).click();
    const dialog = page.getByRole('dialog');
    await expect.poll(() => dialog.locator('.kvt-import-name').textContent()).toBe(NAME);
    expect(await dialog.locator('.kvt-import-folder').textContent()).toBe(FOLDER);
    await dialog.getByRole('checkbox').check();
    await screenshot(page, 'injection-dialog');
    await dialog.locator('.kvt-button-primary').click();
    await expect.poll(() => page.locator('.kvt-finding').count()).toBe(3);

    const titles = await page.locator('.kvt-finding-title').allTextContents();
    expect(titles.every((title) => title.endsWith(` ${EVIL}`))).toBe(true);
    expect(await page.locator('.kvt-finding-reco').textContent()).toBe(`Update or remove one of the mods. ${EVIL}`);
    expect(await page.locator('.kvt-finding-meta').allTextContents()).toEqual([`Mod: ${EVIL}`, `Mod: ${EVIL}`]);
    expect(await page.locator('.kvt-code-line').textContent()).toBe(`at ${EVIL} "${EVIL}" error`);
    expect(await page.locator('.kvt-chip-value').allTextContents()).toEqual([PATH, 'log4j-modern', 'fabric', EVIL]);
    expect(await page.locator('.kvt-statusbar > :last-child').textContent()).toBe(NAME);

    await page.getByRole('button', { name: 'Import logs' }).click();
    await page.getByRole('button', { name: 'Browse files...' }).click();
    await expect.poll(() => page.getByRole('alert').locator('span').textContent()).toBe(`Error: ${BROKEN}: ${EVIL}`);
    await screenshot(page, 'injection-overview');

    expect(await page.locator('img').count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    expect(problems).toEqual([]);
  });
});

describe('text from logs, rules and jars in the frequent messages, conflicts, review and mods tabs', () => {
  it('is shown literally and never becomes markup', async () => {
    const path = '/home/steve/.minecraft/logs/latest.log';
    const run = tabsRun(path);
    run.templates = run.templates.map((item) => ({ ...item, sample: `${item.sample} ${EVIL}`, attributed_mod: EVIL }));
    run.findings = run.findings.map((item) => ({
      ...item,
      title_en: `${item.title_en} ${EVIL}`,
      title_de: `${item.title_de ?? item.title_en} ${EVIL}`,
      recommendation_en: `${EVIL} first`,
      recommendation_de: `${EVIL} zuerst`,
      attributed_mod: item.attributed_mod && `${item.attributed_mod}${EVIL}`,
      sample_lines: [`"${EVIL}" error ${EVIL}`],
    }));
    run.findings.push(finding({ id: `heuristic:namespace-cluster:${EVIL}`, severity: 'unverified', title_en: 'ns' }));
    run.mods = [
      mod(EVIL, { display: null, version: EVIL, events: 2, problem_events: 1 }),
      mod('x', { display: EVIL, version: '1', loader: 'fabric', file: `${EVIL}.jar` }),
    ];
    run.mods_warnings = [`unreadable jar /mods/${EVIL}.jar: ${EVIL}`];
    const { page, problems } = await openWithRun(suite, run);

    await page.getByRole('tab', { name: 'Frequent messages' }).click();
    const sample = `${run.templates[0]!.sample}`;
    expect(await page.locator('.kvt-sample').first().getAttribute('title')).toBe(sample);
    expect(await page.locator('.kvt-sample').first().textContent()).toBe(sample);
    expect((await tableRows(page)).map((row) => row[3])).toEqual(run.templates.map(() => EVIL));
    await screenshot(page, 'injection-frequent');

    await page.getByRole('tab', { name: 'Conflicts' }).click();
    expect(await page.locator('.kvt-finding-title').first().textContent()).toBe(`Two mods transform the same class ${EVIL}`);
    expect(await page.locator('.kvt-finding-reco').first().textContent()).toBe(`${EVIL} first`);
    expect(await page.locator('.kvt-finding-meta').first().textContent()).toBe(`Mod: create${EVIL}`);
    expect(await page.locator('.kvt-code').first().textContent()).toBe(`"${EVIL}" error ${EVIL}`);

    await page.getByRole('tab', { name: 'Review' }).click();
    await page.getByRole('button', { name: 'DE' }).click();
    const titles = await page.locator('.kvt-review-title > :first-child').allTextContents();
    expect(titles).toContain(`1. Das Spiel ist abgestürzt ${EVIL}`);
    expect(titles).toContain(`2. sodium${EVIL}`);
    expect(titles).toContain(`5. ${EVIL}`);
    expect(await page.locator('.kvt-review-reco').first().textContent()).toBe(` - ${EVIL} zuerst`);
    await page.getByRole('button', { name: 'EN', exact: true }).click();

    await page.getByRole('tab', { name: 'Mods' }).click();
    expect(await tableRows(page)).toEqual([
      [EVIL, EVIL, 'fabric', '2', '1'],
      [EVIL, '1', 'fabric', '0', '0'],
    ]);
    expect(await page.locator('.kvt-warning-list li').textContent()).toBe(run.mods_warnings[0]);
    await screenshot(page, 'injection-mods');

    expect(await page.locator('img').count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    expect(problems).toEqual([]);
  });
});
