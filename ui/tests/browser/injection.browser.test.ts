import { describe, expect, it } from 'vitest';
import { candidate, sampleRun } from './fixtures';
import { openPage, screenshot, useSuite } from './harness';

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
