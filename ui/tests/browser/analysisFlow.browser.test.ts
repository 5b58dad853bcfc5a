import { describe, expect, it } from 'vitest';
import { CANDIDATES, sampleRun } from './fixtures';
import { openPage, screenshot, shellCalls, useSuite } from './harness';

const suite = useSuite();
const LATEST = '/home/steve/.minecraft/logs/latest.log';
const DEBUG = '/home/steve/.minecraft/logs/debug.log';

describe('analysis from the import dialog', () => {
  it('shows each progress step, then the loaded run', async () => {
    const { page, problems } = await openPage(suite, {
      scenario: { candidates: CANDIDATES, runs: { [LATEST]: sampleRun(LATEST) }, stepProgress: true },
    });
    const left = page.locator('.kvt-statusbar > :first-child');
    const right = page.locator('.kvt-statusbar > :last-child');
    expect([await left.textContent(), await right.textContent()]).toEqual(['Ready', 'No analysis loaded']);

    await page.getByRole('button', { name: 'Import logs' }).click();
    await page.getByRole('button', { name: 'Analyze selected (2)' }).click();
    await expect.poll(() => page.getByRole('dialog').count()).toBe(0);

    // Busy before the first event: the header button and the status text say so.
    const importButton = page.locator('.kvt-header .kvt-button-primary');
    await expect.poll(() => importButton.textContent()).toBe('Analyzing...');
    expect(await importButton.isDisabled()).toBe(true);
    expect(await left.textContent()).toBe('Analyzing...');

    const bar = page.getByRole('progressbar');
    for (const [file, name] of [
      [LATEST, 'latest.log'],
      [DEBUG, 'debug.log'],
    ]) {
      for (const [percent, phase] of [
        ['2', 'Reading log'],
        ['35', 'Analyzing patterns'],
        ['60', 'Fingerprinting'],
        ['80', 'Deriving findings'],
        ['95', 'Saving run'],
        ['100', 'Analysis complete'],
      ]) {
        await page.evaluate(() => window.__fake?.step());
        await expect.poll(() => bar.getAttribute('aria-valuenow'), { message: `${file} ${percent}` }).toBe(percent);
        expect(await page.locator('.kvt-progress-label').textContent()).toBe(`${phase} - ${name}`);
        if (percent === '60' && file === LATEST) await screenshot(page, 'progress-60');
      }
      // The previous label stays on the right until the import succeeds.
      expect(await right.textContent()).toBe('No analysis loaded');
      await page.evaluate(() => window.__fake?.step());
    }

    await expect.poll(() => left.textContent()).toBe('Run loaded');
    expect(await right.textContent()).toBe('latest.log');
    expect(await page.getByRole('progressbar').count()).toBe(0);
    const analyses = (await shellCalls(page)).filter((call) => call.command === 'analyze_logs');
    expect(analyses.map((call) => call.args)).toEqual([
      { paths: [LATEST], modsDir: null },
      { paths: [DEBUG], modsDir: null },
    ]);
    expect(problems).toEqual([]);
  });

  it('keeps the shown run when a later import fails, and closes the error bar', async () => {
    const broken = '/home/steve/broken.log';
    const { page, problems } = await openPage(suite, {
      scenario: {
        candidates: CANDIDATES,
        runs: { [LATEST]: sampleRun(LATEST) },
        failures: { [broken]: `${broken}: invalid gzip: corrupt deflate stream` },
        pickFiles: [broken],
      },
    });
    await page.getByRole('button', { name: 'Import logs' }).click();
    await page.getByRole('button', { name: 'Analyze selected (2)' }).click();
    await expect.poll(() => page.locator('.kvt-statusbar > :last-child').textContent()).toBe('latest.log');

    await page.getByRole('button', { name: 'Import logs' }).click();
    await page.getByRole('button', { name: 'Browse files...' }).click();
    const alert = page.getByRole('alert');
    await expect.poll(() => alert.locator('span').textContent()).toBe(`Error: ${broken}: invalid gzip: corrupt deflate stream`);
    expect(await page.locator('.kvt-statusbar > :last-child').textContent()).toBe('latest.log');
    expect(await page.locator('.kvt-chip-value').first().textContent()).toBe(LATEST);
    await screenshot(page, 'error-bar');

    await page.getByRole('button', { name: 'DE' }).click();
    expect(await alert.locator('span').textContent()).toBe(`Fehler: ${broken}: invalid gzip: corrupt deflate stream`);
    await alert.getByRole('button', { name: '×' }).click();
    await expect.poll(() => alert.count()).toBe(0);
    expect(problems).toEqual([]);
  });

  it('outside the desktop application says so and opens nothing', async () => {
    const { page, problems } = await openPage(suite);
    await page.getByRole('button', { name: 'Import logs' }).click();
    await expect.poll(() => page.getByRole('alert').locator('span').textContent()).toBe('Error: Native shell unavailable: open NUVREL Log Analyzer as the desktop application to import logs');
    expect(await page.getByRole('dialog').count()).toBe(0);
    expect(problems).toEqual([]);
  });
});
