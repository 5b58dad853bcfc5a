import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { CANDIDATES, sampleRun } from './fixtures';
import { openPage, screenshot, useSuite } from './harness';

const suite = useSuite();
const LATEST = '/home/steve/.minecraft/logs/latest.log';

async function importLatest(page: Page): Promise<void> {
  await page.getByRole('button', { name: /^(Import logs|Logs importieren)$/ }).click();
  await page.locator('.kvt-modal .kvt-button-primary').click();
  await expect.poll(() => page.locator('.kvt-finding').count()).toBe(3);
}

const findingTexts = (page: Page) =>
  page.locator('.kvt-finding').evaluateAll((blocks) =>
    blocks.map((block) =>
      [...block.querySelectorAll('.kvt-pill, .kvt-finding-title, .kvt-finding-reco, .kvt-finding-meta')].map((node) => node.textContent),
    ),
  );

describe('overview tab', () => {
  it('without a run shows the invitation and the legend only', async () => {
    const { page, problems } = await openPage(suite, { scenario: { candidates: [], runs: {} } });
    expect(await page.locator('.kvt-content .kvt-card').count()).toBe(1);
    expect(await page.locator('.kvt-card-title').textContent()).toBe('Overview');
    expect(await page.locator('.kvt-content .kvt-empty').textContent()).toBe('Import a log or crash report to start an analysis.');
    expect(await page.locator('.kvt-severity-legend .kvt-pill').allTextContents()).toEqual([
      'Fatal',
      'Confirmed conflict',
      'Unverified',
      'OK',
    ]);
    expect(await page.locator('.kvt-chip').count()).toBe(0);
    expect(problems).toEqual([]);
  });

  it('shows the findings in English and German and remembers the language', async () => {
    const { page, problems } = await openPage(suite, {
      scenario: { candidates: CANDIDATES.slice(0, 1), runs: { [LATEST]: sampleRun(LATEST) } },
    });
    await importLatest(page);
    expect(await page.locator('.kvt-chip').allTextContents()).toEqual([
      `File ${LATEST}`,
      'Format log4j-modern',
      'Loader fabric',
      'Minecraft 1.20.1',
    ]);
    expect(await findingTexts(page)).toEqual([
      ['Fatal', '1', 'The game crashed'],
      ['Confirmed conflict', '12', 'Two mods transform the same class', 'Update or remove one of the mods.', 'Mod: create'],
      ['Unverified', '57', 'Many errors around one mod', 'Mod: sodium'],
    ]);
    expect(await page.locator('.kvt-card-warning').count()).toBe(0);

    // The crash sample: three lines, the empty one held open by a no-break space, tokens coloured.
    const sample = page.locator('.kvt-finding pre.kvt-code');
    expect(await sample.count()).toBe(1);
    expect(await sample.locator('.kvt-code-line').allTextContents()).toEqual([
      'Description: Ticking entity',
      '\u00a0',
      'java.lang.NullPointerException: "create:brass" is missing',
    ]);
    expect(await sample.locator('.kvt-tok-string').allTextContents()).toEqual(['"create:brass"']);
    expect(await sample.locator('.kvt-tok-kw').allTextContents()).toEqual(['missing']);
    await screenshot(page, 'overview-en');

    await page.getByRole('button', { name: 'DE' }).click();
    expect(await findingTexts(page)).toEqual([
      ['Fatal', '1', 'Das Spiel ist abgestürzt'],
      ['Bestätigter Konflikt', '12', 'Two mods transform the same class', 'Einen der Mods aktualisieren oder entfernen.', 'Mod: create'],
      ['Unverifiziert', '57', 'Viele Fehler um einen Mod', 'Mod: sodium'],
    ]);
    expect(await page.getByRole('tab').allTextContents()).toEqual([
      'Übersicht',
      'Häufige Meldungen',
      'Konflikte',
      'Mods',
      'Review',
      'Historie',
    ]);
    expect(await page.locator('.kvt-language-option.is-active').textContent()).toBe('DE');
    await screenshot(page, 'overview-de');

    // The choice survives a reload; the run, held only in page memory, does not.
    await page.reload();
    await expect.poll(() => page.locator('.kvt-statusbar > :first-child').textContent()).toBe('Bereit');
    expect(await page.locator('.kvt-statusbar > :last-child').textContent()).toBe('Keine Analyse geladen');
    expect(problems).toEqual([]);
  });

  it('marks a degraded run and shows "?" for what was not detected', async () => {
    const path = '/tmp/odd.txt';
    const { page, problems } = await openPage(suite, { scenario: { candidates: [], runs: {}, pickFiles: [path] } });
    await page.getByRole('button', { name: 'Import logs' }).click();
    await page.getByRole('button', { name: 'Browse files...' }).click();
    await expect.poll(() => page.locator('.kvt-card-warning').textContent()).toBe(
      'Unknown log format - generic analysis with reduced detail. Findings may be incomplete.',
    );
    expect(await page.locator('.kvt-chip-value').allTextContents()).toEqual([path, 'generic', '?', '?']);
    const findings = page.locator('.kvt-card', { has: page.getByRole('heading', { name: 'Findings' }) });
    expect(await findings.locator('.kvt-empty').textContent()).toBe('Nothing to show yet.');
    // Without findings the action cards still follow.
    expect(await page.locator('.kvt-card-title').allTextContents()).toEqual(['Findings', 'Share report', 'Contribute unknown problems']);
    expect(problems).toEqual([]);
  });
});
