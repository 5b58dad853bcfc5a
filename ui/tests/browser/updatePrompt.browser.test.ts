import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { UpdateProgressDto } from '../../src/bridge/types';
import { updateManifest as manifest } from '../../src/testing/records';
import type { FakeScenario } from './fakeShell';
import { openPage, screenshot, shellCalls, useSuite } from './harness';

const suite = useSuite();

const NOTES = 'Faster mod scan\n- fixes the crash report parser\n\n  indented line';

function scenario(extra: Partial<FakeScenario> = {}): FakeScenario {
  return { candidates: [], runs: {}, ...extra };
}

const checkButton = (page: Page) => page.locator('.kvt-header-actions > .kvt-button-small');
const cards = (page: Page) => page.locator('.kvt-update-card');
const offer = (page: Page) => page.locator('.kvt-update-card:has(.kvt-update-title):not([role="status"])');
const statusLeft = (page: Page) => page.locator('.kvt-statusbar > :first-child').textContent();
const setScenario = (page: Page, change: Partial<FakeScenario>) =>
  page.evaluate((next) => Object.assign(window.__fake!.scenario, next), change);
const progress = (page: Page, received: number, total: number) => {
  const payload: UpdateProgressDto = { phase: 'downloading', received, total, message: 'Downloading update' };
  return page.evaluate((event) => window.__fake!.emit('kvt-update-progress', event), payload);
};
/** Each card's texts, from top of the document order: what a user reads, card by card. */
const cardTexts = (page: Page) =>
  cards(page).evaluateAll((all) =>
    all.map((card) => [...card.querySelectorAll('.kvt-update-title, .kvt-update-notes, .kvt-update-meta, button')].map((n) => n.textContent)),
  );

describe('update prompt', () => {
  it('asks nothing of the channel at start, and reports a check that finds nothing in the status bar', async () => {
    const { page, problems } = await openPage(suite, { scenario: scenario() });
    await expect.poll(() => shellCalls(page)).toEqual([{ command: 'pending_update_startup', args: {} }]);
    expect(await checkButton(page).textContent()).toBe('Check for updates');
    expect(await cards(page).count()).toBe(0);

    await setScenario(page, { hold: ['check_for_update'] });
    await checkButton(page).click();
    await expect.poll(() => checkButton(page).textContent()).toBe('Checking...');
    expect(await checkButton(page).isDisabled()).toBe(true);
    await page.evaluate(() => window.__fake!.release('check_for_update'));
    await expect.poll(() => statusLeft(page)).toBe('Up to date (v0.1.2)');
    expect(await checkButton(page).isEnabled()).toBe(true);
    expect(await cards(page).count()).toBe(0);
    expect((await shellCalls(page)).map((call) => call.command)).toEqual(['pending_update_startup', 'check_for_update', 'app_version']);
    expect(problems).toEqual([]);
  });

  it('offers an update with its notes as text, installs it with progress, and brings the buttons back on failure', async () => {
    const { page, problems } = await openPage(suite, {
      scenario: scenario({ updateManifest: manifest('0.2.0', NOTES), hold: ['download_and_install_update'] }),
    });
    await checkButton(page).click();
    await expect.poll(() => cardTexts(page)).toEqual([['Update to 0.2.0 available', NOTES, 'Install & restart', 'Dismiss']]);
    expect(await offer(page).locator('.kvt-update-notes').evaluate((notes) => getComputedStyle(notes).whiteSpace)).toBe('pre-wrap');
    await screenshot(page, 'update-offer');

    await offer(page).getByRole('button', { name: 'Install & restart' }).click();
    const bar = offer(page).getByRole('progressbar');
    await expect.poll(() => bar.getAttribute('aria-valuenow')).toBe('0');
    expect(await cardTexts(page)).toEqual([['Update to 0.2.0 available', NOTES, 'Updating... 0%']]);
    expect(await checkButton(page).isDisabled()).toBe(true);
    for (const [received, total, shown] of [
      [25, 200, '13'],
      [150, 0, '13'],
      [200, 200, '100'],
    ] as const) {
      await progress(page, received, total);
      await expect.poll(() => bar.getAttribute('aria-valuenow')).toBe(shown);
      expect(await offer(page).locator('.kvt-update-meta').textContent()).toBe(`Updating... ${shown}%`);
    }
    expect(await bar.locator('.kvt-progress-fill').evaluate((fill) => (fill as HTMLElement).style.width)).toBe('100%');
    await screenshot(page, 'update-installing');
    expect((await shellCalls(page)).filter((call) => call.command === 'download_and_install_update')).toEqual([
      { command: 'download_and_install_update', args: { expectedVersion: '0.2.0' } },
    ]);

    const failure = 'Update package SHA-256 does not match the manifest';
    await setScenario(page, { errors: { download_and_install_update: failure } });
    await page.evaluate(() => window.__fake!.release('download_and_install_update'));
    // The error card, then the offer card on top of it repeating the text.
    await expect.poll(() => cardTexts(page)).toEqual([
      [`Update check failed: ${failure}`],
      ['Update to 0.2.0 available', NOTES, 'Install & restart', 'Dismiss', failure],
    ]);
    // Drawn as a problem, not in the muted colour of the notes.
    const colours = await offer(page).evaluate((card) =>
      ['.kvt-update-notes', '.kvt-problem'].map((selector) => getComputedStyle(card.querySelector(selector)!).color),
    );
    expect(colours[0]).not.toBe(colours[1]);
    await screenshot(page, 'update-install-failed');

    // A second attempt starts from 0 and keeps the error until it ends.
    await offer(page).getByRole('button', { name: 'Install & restart' }).click();
    await expect.poll(() => cardTexts(page)).toEqual([
      [`Update check failed: ${failure}`],
      ['Update to 0.2.0 available', NOTES, 'Updating... 0%', failure],
    ]);
    expect(problems).toEqual([]);
  });

  it('shows an offer without notes, and dismiss removes the offer and the error but keeps the status line', async () => {
    const { page, problems } = await openPage(suite, { scenario: scenario() });
    await checkButton(page).click();
    await expect.poll(() => statusLeft(page)).toBe('Up to date (v0.1.2)');

    await setScenario(page, { updateManifest: manifest('0.3.0', '') });
    await checkButton(page).click();
    await expect.poll(() => cardTexts(page)).toEqual([['Update to 0.3.0 available', 'Install & restart', 'Dismiss']]);
    expect(await statusLeft(page)).toBe('Ready');

    // A re-check that fails keeps the offer usable; one that finds nothing removes it.
    await setScenario(page, { errors: { check_for_update: 'Cannot fetch update manifest: Could not resolve host' } });
    await checkButton(page).click();
    await expect.poll(() => cardTexts(page)).toEqual([
      ['Update check failed: Cannot fetch update manifest: Could not resolve host'],
      ['Update to 0.3.0 available', 'Install & restart', 'Dismiss', 'Cannot fetch update manifest: Could not resolve host'],
    ]);
    await offer(page).getByRole('button', { name: 'Dismiss' }).click();
    expect(await cards(page).count()).toBe(0);

    await setScenario(page, { errors: {} });
    await checkButton(page).click();
    await expect.poll(() => offer(page).count()).toBe(1);
    await setScenario(page, { updateManifest: null });
    await checkButton(page).click();
    await expect.poll(() => cards(page).count()).toBe(0);
    expect(await statusLeft(page)).toBe('Up to date (v0.1.2)');
    expect(problems).toEqual([]);
  });

  it('confirms a start that completes an update and shows the notice until it is closed', async () => {
    const pending = { sessionId: '4242-1765000000000', targetVersion: '0.2.0' };
    const { page, problems } = await openPage(suite, { scenario: scenario({ pendingUpdate: pending }) });
    await expect.poll(() => cardTexts(page)).toEqual([['Updated to 0.2.0', '×']]);
    expect(await shellCalls(page)).toEqual([
      { command: 'pending_update_startup', args: {} },
      { command: 'confirm_update_startup', args: { sessionId: '4242-1765000000000' } },
    ]);
    await screenshot(page, 'update-completed');
    // The notice holds the version, so it follows the language.
    await page.getByRole('button', { name: 'DE', exact: true }).click();
    expect(await cardTexts(page)).toEqual([['Aktualisiert auf 0.2.0', '×']]);

    // A check that fails meanwhile lies under the notice and is read once the notice is closed.
    await setScenario(page, { errors: { check_for_update: 'Update manifest identity is not accepted' } });
    await checkButton(page).click();
    await expect.poll(() => cards(page).count()).toBe(2);
    await page.locator('.kvt-update-card[role="status"]').getByRole('button', { name: '×' }).click();
    expect(await cardTexts(page)).toEqual([['Update-Pruefung fehlgeschlagen: Update manifest identity is not accepted']]);
    expect(problems).toEqual([]);
  });

  it('shows nothing when the confirmation of a completed update fails', async () => {
    const { page, problems } = await openPage(suite, {
      scenario: scenario({
        pendingUpdate: { sessionId: '4242-1765000000000', targetVersion: '0.9.0' },
        errors: { confirm_update_startup: 'Update startup identity does not match this build' },
      }),
    });
    await expect.poll(async () => (await shellCalls(page)).length).toBe(2);
    await page.waitForTimeout(50);
    expect(await cards(page).count()).toBe(0);
    expect(await page.getByRole('alert').count()).toBe(0);
    expect(problems).toEqual([]);
  });

  it('speaks German', async () => {
    const { page, problems } = await openPage(suite, {
      storage: { 'kvt.locale': 'de' },
      scenario: scenario({ hold: ['download_and_install_update'] }),
    });
    expect(await checkButton(page).textContent()).toBe('Nach Updates suchen');
    await setScenario(page, { hold: ['check_for_update', 'download_and_install_update'] });
    await checkButton(page).click();
    await expect.poll(() => checkButton(page).textContent()).toBe('Pruefe...');
    await page.evaluate(() => window.__fake!.release('check_for_update'));
    await expect.poll(() => statusLeft(page)).toBe('Aktuell (v0.1.2)');
    // The status line is finished text: it keeps its language until the next check.
    await page.getByRole('button', { name: 'EN', exact: true }).click();
    expect(await statusLeft(page)).toBe('Aktuell (v0.1.2)');
    await page.getByRole('button', { name: 'DE', exact: true }).click();

    await setScenario(page, { hold: ['download_and_install_update'], updateManifest: manifest('0.2.0', 'Schneller') });
    await checkButton(page).click();
    await expect.poll(() => cardTexts(page)).toEqual([['Update auf 0.2.0 verfuegbar', 'Schneller', 'Installieren & neu starten', 'Ausblenden']]);
    await offer(page).getByRole('button', { name: 'Installieren & neu starten' }).click();
    await progress(page, 50, 200);
    await expect.poll(() => offer(page).locator('.kvt-update-meta').textContent()).toBe('Aktualisiere... 25%');
    await screenshot(page, 'update-installing-de');

    await setScenario(page, { errors: { download_and_install_update: 'No update is available on the channel' } });
    await page.evaluate(() => window.__fake!.release('download_and_install_update'));
    await expect.poll(() => cards(page).first().textContent()).toBe(
      'Update-Pruefung fehlgeschlagen: No update is available on the channel',
    );
    expect(problems).toEqual([]);
  });

  it('outside the desktop application keeps the button and shows the failure of its call', async () => {
    const { page, problems } = await openPage(suite);
    await checkButton(page).click();
    await expect.poll(() => cardTexts(page)).toEqual([
      ['Update check failed: The desktop application is not running this page: native commands are unavailable'],
    ]);
    expect(problems).toEqual([]);
  });

  it.each([
    ['en', 860],
    ['de', 860],
    ['en', 1300],
  ])('keeps the header and the cards inside the window in %s at %i px', async (locale, width) => {
    // Longer than the window: the card scrolls, its buttons stay reachable.
    const long = `${'Reworked the crash report parser for very long stack traces '.repeat(6)}\n${'x'.repeat(300)}\n${'- a fix\n'.repeat(60)}`;
    const { page, problems } = await openPage(suite, {
      width,
      height: 560,
      storage: { 'kvt.locale': locale },
      scenario: scenario({
        pendingUpdate: { sessionId: '4242-1765000000000', targetVersion: '0.2.0' },
        updateManifest: manifest('0.2.0', long),
        errors: { download_and_install_update: `Cannot write /home/steve/${'deep/'.repeat(40)}update.kvtupdate: No space left on device` },
      }),
    });
    await expect.poll(() => cards(page).count()).toBe(1);
    await checkButton(page).click();
    await expect.poll(() => offer(page).count()).toBe(1);
    await offer(page).locator('.kvt-button-primary').click();
    await expect.poll(() => cards(page).count()).toBe(3);
    await screenshot(page, `update-cards-${locale}-${width}`);
    const boxes = await page.evaluate(() => {
      const inside = (element: Element) => {
        const box = element.getBoundingClientRect();
        return box.left >= 0 && box.right <= window.innerWidth && box.top >= 0;
      };
      const header = document.querySelector('.kvt-header')!;
      return {
        page: document.documentElement.scrollWidth - document.documentElement.clientWidth,
        header: header.scrollWidth - header.clientWidth,
        headerButtons: [...header.querySelectorAll('.kvt-header-actions > .kvt-button, .kvt-language-option')].every(inside),
        cards: [...document.querySelectorAll('.kvt-update-card')].map((card) => inside(card) && card.scrollWidth <= card.clientWidth),
        bottom: Math.max(...[...document.querySelectorAll('.kvt-update-card')].map((card) => card.getBoundingClientRect().bottom)),
      };
    });
    expect(boxes.page).toBe(0);
    expect(boxes.header).toBe(0);
    expect(boxes.headerButtons).toBe(true);
    expect(boxes.cards).toEqual([true, true, true]);
    expect(boxes.bottom).toBeLessThanOrEqual(560);
    expect(problems).toEqual([]);
  });
});
