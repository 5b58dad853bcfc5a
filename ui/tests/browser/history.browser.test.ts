import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { FakeScenario } from './fakeShell';
import { historyScenario } from './fixtures';
import { openPage, screenshot, shellCalls, useSuite } from './harness';

const suite = useSuite();

function scenario(extra: Partial<FakeScenario> = {}): FakeScenario {
  return { candidates: [], runs: {}, ...historyScenario(), ...extra };
}

async function showHistory(page: Page, name = 'History'): Promise<void> {
  await page.getByRole('tab', { name }).click();
  await expect.poll(() => page.locator('.kvt-card').first().locator('tbody tr').count()).toBe(3);
}

const historyCard = (page: Page) => page.locator('.kvt-card').first();
const row = (page: Page, label: string) => historyCard(page).locator('tbody tr', { hasText: label });
const rowTexts = (page: Page) =>
  historyCard(page)
    .locator('tbody tr')
    .evaluateAll((rows) => rows.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent)));
const pressed = (page: Page) =>
  historyCard(page)
    .locator('tbody tr')
    .evaluateAll((rows) => rows.map((tr) => [...tr.querySelectorAll('.kvt-toggle')].map((chip) => chip.getAttribute('aria-pressed'))));
const sectionTexts = (page: Page) =>
  page
    .locator('.kvt-card')
    .last()
    .evaluate((card) =>
      [...card.querySelectorAll('.kvt-section-title, tr')].map((node) =>
        node.matches('tr') ? [...node.querySelectorAll('td')].map((td) => td.textContent).join(' | ') : node.textContent,
      ),
    );

describe('history tab', () => {
  it('lists the runs newest first and opens one', async () => {
    const { page, problems } = await openPage(suite, { scenario: scenario() });
    await showHistory(page);
    expect(await historyCard(page).locator('thead th').allTextContents()).toEqual([
      'Base/Target',
      'Date',
      'Run',
      'Fatal',
      'Problems',
      'Events',
      '',
    ]);
    expect(await rowTexts(page)).toEqual([
      ['Base Target', '11/14/2023, 11:13:20 PM', 'latest.log', '0', '6', '120', 'Open Delete'],
      ['Base Target', '11/14/2023, 10:13:20 PM', 'debug.log', '2', '0', '900', 'Open Delete'],
      ['Base Target', '11/14/2023, 7:26:40 PM', 'crash-2023-11-14.txt', '1', '0', '1', 'Open Delete'],
    ]);
    expect(await historyCard(page).getByRole('button', { name: 'Compare selected' }).isDisabled()).toBe(true);

    await row(page, 'debug.log').getByRole('button', { name: 'Open' }).click();
    const detail = page.locator('.kvt-card').nth(1);
    await expect.poll(() => detail.locator('.kvt-card-title').textContent()).toBe('Stored run: debug.log Top 3 of total 1234');
    expect(await detail.locator('thead th').allTextContents()).toEqual(['Count', 'Level', 'Sample', 'Mod']);
    expect(
      await detail.locator('tbody tr').evaluateAll((rows) =>
        rows.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent)),
      ),
    ).toEqual([
      ['500', 'warn', "Can't keep up! Is the server overloaded? Running <n>ms behind", '-'],
      ['12', 'error', 'Mixin apply failed create.mixins.json:BrassMixin', 'create'],
      ['3', '?', 'Preparing spawn area: <n>%', '-'],
    ]);
    expect(await detail.locator('tbody .kvt-sample').first().getAttribute('title')).toBe(
      "Can't keep up! Is the server overloaded? Running <n>ms behind",
    );
    await screenshot(page, 'history-detail');

    await detail.getByRole('button', { name: 'Close' }).click();
    expect(await page.locator('.kvt-card').count()).toBe(1);
    // Apart from the start's question whether this start completes an update.
    expect((await shellCalls(page)).filter((call) => call.command !== 'pending_update_startup')).toEqual([
      { command: 'history', args: {} },
      { command: 'stored_run', args: { runId: 2 } },
    ]);
    expect(problems).toEqual([]);
  });

  it('compares two runs in both directions', async () => {
    const { page, problems } = await openPage(suite, { scenario: scenario() });
    await showHistory(page);
    const compare = historyCard(page).getByRole('button', { name: 'Compare selected' });
    await row(page, 'debug.log').getByRole('button', { name: 'Base' }).click();
    expect(await compare.isDisabled()).toBe(true);
    await row(page, 'latest.log').getByRole('button', { name: 'Target' }).click();
    expect(await pressed(page)).toEqual([
      ['false', 'true'],
      ['true', 'false'],
      ['false', 'false'],
    ]);
    await compare.click();
    const card = page.locator('.kvt-card').last();
    await expect.poll(() => card.locator('.kvt-card-title').textContent()).toBe('Compare selected: debug.log \u2192 latest.log');
    expect(await sectionTexts(page)).toEqual([
      'New in target (1)',
      'error | Connection reset by peer | 7',
      'Gone in target (1)',
      "warn | Can't keep up! Is the server overloaded? Running <n>ms behind | 500",
      'Changed frequency (2)',
      'error | Mixin apply failed create.mixins.json:BrassMixin | 3 \u2192 10 (+7)',
      'info | Reloading ResourceManager | 10 \u2192 4 (-6)',
    ]);
    await screenshot(page, 'history-compare');

    // The other way round: the base chip moves latest.log over, the target chip debug.log.
    await row(page, 'latest.log').getByRole('button', { name: 'Base' }).click();
    await row(page, 'debug.log').getByRole('button', { name: 'Target' }).click();
    expect(await pressed(page)).toEqual([
      ['true', 'false'],
      ['false', 'true'],
      ['false', 'false'],
    ]);
    await compare.click();
    await expect.poll(() => card.locator('.kvt-card-title').textContent()).toBe('Compare selected: latest.log \u2192 debug.log');
    expect(await sectionTexts(page)).toEqual([
      'New in target (1)',
      "warn | Can't keep up! Is the server overloaded? Running <n>ms behind | 500",
      'Gone in target (1)',
      'error | Connection reset by peer | 7',
      'Changed frequency (2)',
      'error | Mixin apply failed create.mixins.json:BrassMixin | 10 \u2192 3 (-7)',
      'info | Reloading ResourceManager | 4 \u2192 10 (+6)',
    ]);
    expect((await shellCalls(page)).filter((call) => call.command === 'compare_runs').map((call) => call.args)).toEqual([
      { baseId: 2, targetId: 3 },
      { baseId: 3, targetId: 2 },
    ]);

    // A failing comparison keeps the card and shows the native text.
    await row(page, 'crash-2023-11-14.txt').getByRole('button', { name: 'Base' }).click();
    await compare.click();
    await expect.poll(() => historyCard(page).locator('.kvt-problem').textContent()).toBe('base run 1 not found');
    expect(await card.locator('.kvt-card-title').textContent()).toBe('Compare selected: latest.log \u2192 debug.log');
    expect(problems).toEqual([]);
  });

  it('deletes the open run and the compared run, dropping what names them', async () => {
    const { page, problems } = await openPage(suite, { scenario: scenario() });
    await showHistory(page);
    await row(page, 'debug.log').getByRole('button', { name: 'Open' }).click();
    await expect.poll(() => page.locator('.kvt-card').count()).toBe(2);
    await row(page, 'latest.log').getByRole('button', { name: 'Base' }).click();
    await row(page, 'debug.log').getByRole('button', { name: 'Delete' }).click();
    await expect.poll(() => historyCard(page).locator('tbody tr').count()).toBe(2);
    expect(await page.locator('.kvt-card').count()).toBe(1);
    expect(await pressed(page)).toEqual([
      ['true', 'false'],
      ['false', 'false'],
    ]);

    await row(page, 'crash-2023-11-14.txt').getByRole('button', { name: 'Target' }).click();
    await page.evaluate(() => {
      const scenario = window.__fake!.scenario;
      const [latest, crash] = scenario.history!;
      scenario.comparisons!['3-1'] = { base: latest!, target: crash!, added: [], removed: [], changed: [] };
    });
    await historyCard(page).getByRole('button', { name: 'Compare selected' }).click();
    await expect.poll(() => sectionTexts(page)).toEqual(['New in target (0)', 'Gone in target (0)', 'Changed frequency (0)']);
    await row(page, 'crash-2023-11-14.txt').getByRole('button', { name: 'Delete' }).click();
    await expect.poll(() => historyCard(page).locator('tbody tr').count()).toBe(1);
    expect(await page.locator('.kvt-card').count()).toBe(1);
    expect(await pressed(page)).toEqual([['true', 'false']]);
    expect(await historyCard(page).getByRole('button', { name: 'Compare selected' }).isDisabled()).toBe(true);

    await row(page, 'latest.log').getByRole('button', { name: 'Delete' }).click();
    await expect.poll(() => historyCard(page).locator('.kvt-empty').textContent()).toBe(
      'No stored runs yet. Analyses are stored locally on this machine only.',
    );
    expect(await historyCard(page).getByRole('button').count()).toBe(0);
    expect((await shellCalls(page)).filter((call) => call.command === 'history')).toHaveLength(4);
    expect(problems).toEqual([]);
  });

  it('disables open, delete and compare while one of them runs, and reloads each time it is shown', async () => {
    const { page, problems } = await openPage(suite, { scenario: scenario({ hold: ['stored_run'] }) });
    await showHistory(page);
    await row(page, 'debug.log').getByRole('button', { name: 'Base' }).click();
    await row(page, 'latest.log').getByRole('button', { name: 'Target' }).click();
    await row(page, 'debug.log').getByRole('button', { name: 'Open' }).click();
    const disabled = () =>
      historyCard(page)
        .getByRole('button')
        .evaluateAll((buttons) => buttons.filter((button) => (button as HTMLButtonElement).disabled).map((button) => button.textContent));
    await expect.poll(disabled).toEqual(['Open', 'Delete', 'Open', 'Delete', 'Open', 'Delete', 'Compare selected']);
    await page.evaluate(() => window.__fake!.release('stored_run'));
    await expect.poll(disabled).toEqual([]);

    await page.getByRole('tab', { name: 'Overview' }).click();
    await showHistory(page);
    expect(await page.locator('.kvt-card').count()).toBe(1);
    expect(await pressed(page)).toEqual([
      ['false', 'false'],
      ['false', 'false'],
      ['false', 'false'],
    ]);
    expect((await shellCalls(page)).filter((call) => call.command === 'history')).toHaveLength(2);
    expect(problems).toEqual([]);
  });

  it('speaks German', async () => {
    const { page, problems } = await openPage(suite, { storage: { 'kvt.locale': 'de' }, scenario: scenario() });
    await showHistory(page, 'Historie');
    expect(await historyCard(page).locator('.kvt-card-title').textContent()).toBe('Historie');
    expect(await historyCard(page).locator('thead th').allTextContents()).toEqual([
      'Basis/Ziel',
      'Datum',
      'Lauf',
      'Fatal',
      'Probleme',
      'Events',
      '',
    ]);
    expect((await rowTexts(page))[0]).toEqual(['Basis Ziel', '14.11.2023, 23:13:20', 'latest.log', '0', '6', '120', 'Öffnen Löschen']);
    await row(page, 'debug.log').getByRole('button', { name: 'Öffnen' }).click();
    await expect.poll(() => page.locator('.kvt-card').nth(1).locator('.kvt-card-title').textContent()).toBe(
      'Gespeicherter Lauf: debug.log Top 3 von insgesamt 1234',
    );
    await row(page, 'debug.log').getByRole('button', { name: 'Basis' }).click();
    await row(page, 'latest.log').getByRole('button', { name: 'Ziel' }).click();
    await historyCard(page).getByRole('button', { name: 'Auswahl vergleichen' }).click();
    await expect.poll(() => sectionTexts(page)).toEqual([
      'Neu im Ziel (1)',
      'error | Connection reset by peer | 7',
      'Verschwunden im Ziel (1)',
      "warn | Can't keep up! Is the server overloaded? Running <n>ms behind | 500",
      'Veränderte Häufigkeit (2)',
      'error | Mixin apply failed create.mixins.json:BrassMixin | 3 \u2192 10 (+7)',
      'info | Reloading ResourceManager | 10 \u2192 4 (-6)',
    ]);
    await screenshot(page, 'history-compare-de');
    expect(problems).toEqual([]);
  });

  it('shows the empty text, and outside the desktop application the failure above it', async () => {
    const inShell = await openPage(suite, { scenario: { candidates: [], runs: {} } });
    await inShell.page.getByRole('tab', { name: 'History' }).click();
    await expect.poll(() => inShell.page.locator('.kvt-card .kvt-empty').allTextContents()).toEqual([
      'No stored runs yet. Analyses are stored locally on this machine only.',
    ]);

    const { page, problems } = await openPage(suite);
    await page.getByRole('tab', { name: 'History' }).click();
    await expect.poll(() => page.locator('.kvt-card .kvt-empty').allTextContents()).toEqual([
      'The desktop application is not running this page: native commands are unavailable',
      'No stored runs yet. Analyses are stored locally on this machine only.',
    ]);
    expect([...inShell.problems, ...problems]).toEqual([]);
  });

  it.each([860, 1300])('fits the content column at %i px', async (width) => {
    const { page, problems } = await openPage(suite, { width, scenario: scenario() });
    await showHistory(page);
    await row(page, 'debug.log').getByRole('button', { name: 'Base' }).click();
    await row(page, 'latest.log').getByRole('button', { name: 'Target' }).click();
    await historyCard(page).getByRole('button', { name: 'Compare selected' }).click();
    await expect.poll(() => page.locator('.kvt-card').count()).toBe(2);
    await screenshot(page, `history-${width}`);
    const overflow = await page.evaluate(() => {
      const content = document.querySelector('.kvt-content') as HTMLElement;
      const cards = [...content.querySelectorAll('.kvt-card')].map((card) => card.scrollWidth - card.clientWidth);
      return { content: content.scrollWidth - content.clientWidth, cards: Math.max(...cards) };
    });
    expect(overflow).toEqual({ content: 0, cards: 0 });
    expect(problems).toEqual([]);
  });
});
