import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { CANDIDATES } from './fixtures';
import { openPage, screenshot, shellCalls, useSuite } from './harness';

const suite = useSuite();

describe('import dialog', () => {
  it('ticks the newest latest.log and debug.log and counts ticks as they change', async () => {
    const { page, problems } = await openPage(suite, { scenario: { candidates: CANDIDATES, runs: {} } });
    await page.getByRole('button', { name: 'Import logs' }).click();
    const dialog = page.getByRole('dialog', { name: 'Recent logs' });
    await expect.poll(() => dialog.getByRole('checkbox').count()).toBe(5);

    const ticks = await dialog.getByRole('checkbox').evaluateAll((boxes) => boxes.map((box) => (box as HTMLInputElement).checked));
    expect(ticks).toEqual([true, false, false, true, false]);
    const meta = await dialog.locator('.kvt-import-meta').allTextContents();
    expect(meta.map((text) => text.split(' · ')[1])).toEqual(['1.5 MB', '1 KB', '2 KB', '1024 KB', '1.0 MB']);
    expect(meta[0]).toBe('11/14/2023, 10:18:20 PM · 1.5 MB');
    expect(await dialog.locator('.kvt-import-folder').nth(1).getAttribute('title')).toBe(CANDIDATES[1]?.folder);
    await expect.poll(() => dialog.getByRole('button', { name: 'Analyze selected (2)' }).isEnabled()).toBe(true);
    expect(await dialog.locator('.kvt-empty').last().textContent()).toBe(
      'No mods folder selected - analysis uses log namespaces only. You can add it later in the Mods tab.',
    );
    await screenshot(page, 'import-dialog-candidates');

    // A click anywhere on a row toggles its box.
    await dialog.locator('.kvt-import-name').nth(2).click();
    await expect.poll(() => dialog.locator('.kvt-actions button').first().textContent()).toBe('Analyze selected (3)');
    await dialog.getByRole('checkbox').nth(0).uncheck();
    await dialog.getByRole('checkbox').nth(2).uncheck();
    await dialog.getByRole('checkbox').nth(3).uncheck();
    const analyze = dialog.getByRole('button', { name: 'Analyze selected (0)' });
    await expect.poll(() => analyze.isDisabled()).toBe(true);
    expect(problems).toEqual([]);
  });

  it('disables its buttons while searching, yet closes on the backdrop', async () => {
    const { page, problems } = await openPage(suite, {
      scenario: { candidates: CANDIDATES, runs: {}, holdDiscovery: true },
      storage: { 'kvt.mods.dir': '/home/steve/.minecraft/mods' },
    });
    await page.getByRole('button', { name: 'Import logs' }).click();
    const dialog = page.getByRole('dialog');
    await expect.poll(() => dialog.locator('.kvt-empty').first().textContent()).toBe(
      'Searching known launcher folders for recent logs...',
    );
    for (const name of ['Analyze selected (0)', 'Scan again', 'Browse files...', 'Cancel']) {
      expect(await dialog.getByRole('button', { name }).isDisabled(), name).toBe(true);
    }
    expect(await dialog.locator('.kvt-empty').last().textContent()).toBe('Mods folder: /home/steve/.minecraft/mods');

    // A click on the box itself keeps the dialog; one on the backdrop closes it.
    await dialog.click({ position: { x: 5, y: 5 } });
    expect(await dialog.count()).toBe(1);
    await page.mouse.click(5, 790);
    await expect.poll(() => dialog.count()).toBe(0);

    // The search goes on; opening again starts no second one and shows its result when it ends.
    await page.getByRole('button', { name: 'Import logs' }).click();
    expect(await dialog.locator('.kvt-empty').first().textContent()).toBe(
      'Searching known launcher folders for recent logs...',
    );
    await page.evaluate(() => window.__fake?.releaseDiscovery());
    await expect.poll(() => dialog.getByRole('checkbox').count()).toBe(5);
    const searches = (await shellCalls(page)).filter((call) => call.command === 'discover_recent_logs_cmd');
    expect(searches).toHaveLength(1);

    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await expect.poll(() => dialog.count()).toBe(0);
    expect(problems).toEqual([]);
  });

  it('shows a failed search in the error bar and the empty text in the dialog', async () => {
    const { page, problems } = await openPage(suite, {
      scenario: { candidates: [], runs: {}, discoveryError: 'discovery timed out' },
    });
    await page.getByRole('button', { name: 'Import logs' }).click();
    await expect.poll(() => page.getByRole('alert').locator('span').textContent()).toBe('Error: discovery timed out');
    expect(await page.getByRole('dialog').locator('.kvt-empty').first().textContent()).toBe(
      'No recent logs found in known launcher folders. Use file browsing instead.',
    );
    expect(problems).toEqual([]);
  });
});

describe('import dialog from the keyboard', () => {
  /** What has keyboard focus: the dialog box, a control by its text or label, or "body". */
  const focused = (page: Page) =>
    page.evaluate(() => {
      const active = document.activeElement;
      if (active == null || active === document.body) return 'body';
      if (active.getAttribute('role') === 'dialog') return 'dialog';
      if (active instanceof HTMLInputElement) return `checkbox ${active.closest('label')?.querySelector('.kvt-import-name')?.textContent}`;
      return active.textContent ?? '';
    });

  it.each([
    ['en', 'Import logs', ['Analyze selected (2)', 'Scan again', 'Browse files...', 'Cancel']],
    ['de', 'Logs importieren', ['Auswahl analysieren (2)', 'Neu scannen', 'Dateien durchsuchen...', 'Abbrechen']],
  ])('in %s: focus moves in, Tab stays inside, Escape closes and focus returns', async (locale, importLabel, buttons) => {
    const { page, problems } = await openPage(suite, {
      storage: { 'kvt.locale': locale },
      scenario: { candidates: CANDIDATES.slice(0, 4), runs: {} },
    });
    const importButton = page.getByRole('button', { name: importLabel });
    await importButton.focus();
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog');
    await expect.poll(() => focused(page)).toBe('dialog');
    await expect.poll(() => dialog.getByRole('checkbox').count()).toBe(4);

    const forward: string[] = [];
    for (let step = 0; step < 9; step++) {
      await page.keyboard.press('Tab');
      forward.push(await focused(page));
    }
    const boxes = ['checkbox latest.log', 'checkbox latest.log', 'checkbox Latest.log', 'checkbox debug.log'];
    expect(forward).toEqual([...boxes, ...buttons, boxes[0]]);
    await page.keyboard.press('Shift+Tab');
    expect(await focused(page)).toBe(buttons[3]);
    if (locale === 'de') await screenshot(page, 'import-dialog-keyboard-de');

    await page.keyboard.press('Escape');
    await expect.poll(() => dialog.count()).toBe(0);
    expect(await focused(page)).toBe(importLabel);
    expect(problems).toEqual([]);
  });

  it('keeps Tab inside while every button is disabled, and Escape closes during a search', async () => {
    const { page, problems } = await openPage(suite, { scenario: { candidates: CANDIDATES, runs: {}, holdDiscovery: true } });
    await page.getByRole('button', { name: 'Import logs' }).click();
    await expect.poll(() => focused(page)).toBe('dialog');
    await page.keyboard.press('Tab');
    expect(await focused(page)).toBe('dialog');
    await page.keyboard.press('Shift+Tab');
    expect(await focused(page)).toBe('dialog');
    await page.keyboard.press('Escape');
    await expect.poll(() => page.getByRole('dialog').count()).toBe(0);
    expect(await focused(page)).toBe('Import logs');
    expect(problems).toEqual([]);
  });

  it('returns focus to the import button once an analysis started from the dialog ends', async () => {
    const { page, problems } = await openPage(suite, {
      scenario: { candidates: CANDIDATES.slice(0, 1), runs: {}, stepProgress: true },
    });
    await page.getByRole('button', { name: 'Import logs' }).click();
    const analyze = page.getByRole('button', { name: 'Analyze selected (1)' });
    await analyze.focus();
    await page.keyboard.press('Enter');
    await expect.poll(() => page.getByRole('dialog').count()).toBe(0);
    for (let step = 0; step < 7; step++) await page.evaluate(() => window.__fake?.step());
    await expect.poll(() => focused(page)).toBe('Import logs');
    expect(problems).toEqual([]);
  });
});
