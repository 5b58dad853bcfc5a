import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { candidate, CANDIDATES, sampleRun } from './fixtures';
import { openPage, pixelAt, screenshot, useSuite } from './harness';

const suite = useSuite();

// Texts from outside with no place to break: a 300-character error and a deep path.
const LONG_ERROR = 'E'.repeat(300);
const LONG_FOLDER = `/home/steve/${'instances_'.repeat(20)}/logs`;
const LONG_PATH = `${LONG_FOLDER}/latest.log`;
const FAILING = '/home/steve/.minecraft/logs/crash-2024-01-01.txt';

/** Elements below `root` whose right edge lies past the window's, as "tag.class right". */
function overflowingElements(page: Page, root = 'body'): Promise<string[]> {
  return page.evaluate((root) =>
    [...document.querySelectorAll(`${root} *`)]
      .map((element) => ({ element, right: element.getBoundingClientRect().right }))
      .filter(({ right }) => right > window.innerWidth + 0.5)
      .map(({ element, right }) => `${element.tagName.toLowerCase()}.${element.className} ${right}`),
    root,
  );
}

async function importTicked(page: Page, tick: number): Promise<void> {
  await page.locator('.kvt-header .kvt-button-primary').click();
  const dialog = page.getByRole('dialog');
  await expect.poll(() => dialog.getByRole('checkbox').count()).toBe(2);
  for (const [index, box] of (await dialog.getByRole('checkbox').all()).entries()) await box.setChecked(index === tick);
  await dialog.locator('.kvt-button-primary').click();
}

describe('the window at 860 x 560', () => {
  it('wraps a long error and a long path, and the error bar still closes', async () => {
    const { page, problems } = await openPage(suite, {
      width: 860,
      height: 560,
      scenario: {
        candidates: [
          candidate('latest.log', LONG_FOLDER, 1_700_000_300, 2048),
          candidate('crash-2024-01-01.txt', '/home/steve/.minecraft/logs', 1_700_000_200, 2048),
        ],
        runs: { [LONG_PATH]: sampleRun(LONG_PATH) },
        failures: { [FAILING]: LONG_ERROR },
      },
    });
    await importTicked(page, 0);
    await expect.poll(() => page.locator('.kvt-chip-value').first().textContent()).toBe(LONG_PATH);
    await importTicked(page, 1);
    const alert = page.getByRole('alert');
    await expect.poll(() => alert.count()).toBe(1);
    expect(await alert.locator('span').textContent()).toBe(`Error: ${LONG_ERROR}`);

    expect(await overflowingElements(page)).toEqual([]);
    const close = alert.getByRole('button', { name: '×' });
    const box = (await close.boundingBox())!;
    expect(box.x + box.width).toBeLessThanOrEqual(860);
    expect(box.y + box.height).toBeLessThanOrEqual(560);
    await screenshot(page, 'minimum-size-long-texts');

    await close.click();
    await expect.poll(() => alert.count()).toBe(0);
    expect(problems).toEqual([]);
  });

  // 640 px is below the window's minimum: there the German row is too long for the dialog and must wrap.
  it.each([
    ['en', 860],
    ['de', 860],
    ['de', 1180],
    ['de', 640],
  ])('keeps every dialog button on one line in %s at %i px, wrapping the row instead', async (locale, width) => {
    const { page, problems } = await openPage(suite, {
      width,
      height: 560,
      storage: { 'kvt.locale': locale },
      scenario: { candidates: CANDIDATES, runs: {} },
    });
    await page.locator('.kvt-header .kvt-button-primary').click();
    const dialog = page.getByRole('dialog');
    await expect.poll(() => dialog.getByRole('checkbox').count()).toBe(5);

    const rows = await dialog.locator('.kvt-actions .kvt-button').evaluateAll((all) =>
      all.map((button) => {
        const range = document.createRange();
        range.selectNodeContents(button);
        return { label: button.textContent, lines: range.getClientRects().length, top: button.getBoundingClientRect().top };
      }),
    );
    for (const button of rows) expect(button.lines, `${locale} ${width} ${button.label}`).toBe(1);
    if (width === 640) expect(new Set(rows.map((button) => button.top)).size).toBeGreaterThan(1);
    expect(await overflowingElements(page, width < 860 ? '.kvt-modal-backdrop' : 'body')).toEqual([]);
    if (locale === 'de') await screenshot(page, `import-dialog-de-${width}`);
    expect(problems).toEqual([]);
  });

  it('draws an unticked check box dark, as the theme', async () => {
    const { page, problems } = await openPage(suite, {
      width: 860,
      height: 560,
      scenario: { candidates: CANDIDATES, runs: {} },
    });
    await page.locator('.kvt-header .kvt-button-primary').click();
    const unticked = page.getByRole('dialog').getByRole('checkbox').nth(1);
    await expect.poll(() => unticked.isChecked()).toBe(false);
    const box = (await unticked.boundingBox())!;
    const [red, green, blue] = await pixelAt(page, box.x + box.width / 2, box.y + box.height / 2);
    expect(0.2126 * red + 0.7152 * green + 0.0722 * blue).toBeLessThan(128);
    expect(problems).toEqual([]);
  });
});
