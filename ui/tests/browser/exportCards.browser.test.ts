import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { SUBMISSION_HOST } from '../../buildSettings.config';
import type { FakeScenario } from './fakeShell';
import { CANDIDATES, REPORT, sampleRun, submissionCandidate } from './fixtures';
import { openPage, screenshot, shellCalls, useSuite } from './harness';

const suite = useSuite();
const LATEST = '/home/steve/.minecraft/logs/latest.log';

function scenario(extra: Partial<FakeScenario> = {}): FakeScenario {
  return { candidates: CANDIDATES.slice(0, 1), runs: { [LATEST]: sampleRun(LATEST) }, report: REPORT, ...extra };
}

async function importLatest(page: Page): Promise<void> {
  await page.getByRole('button', { name: /^(Import logs|Logs importieren)$/ }).click();
  await page.locator('.kvt-modal .kvt-button-primary').click();
  await expect.poll(() => page.locator('.kvt-finding').count()).toBe(3);
}

const exportCard = (page: Page) => page.locator('.kvt-card', { has: page.getByRole('heading', { name: /^(Share report|Bericht teilen)$/ }) });
const contributionCard = (page: Page) =>
  page.locator('.kvt-card', { has: page.getByRole('heading', { name: /^(Contribute unknown problems|Unbekannte Probleme beitragen)$/ }) });
const setScenario = (page: Page, change: Partial<FakeScenario>) =>
  page.evaluate((next) => Object.assign(window.__fake!.scenario, next), change);
const callsOf = async (page: Page, command: string) => (await shellCalls(page)).filter((call) => call.command === command);

describe('report export card', () => {
  it('previews with all switches on, shows the counts, and drops the preview when a switch changes', async () => {
    const { page, problems } = await openPage(suite, { scenario: scenario() });
    await importLatest(page);
    const card = exportCard(page);
    expect(await card.getByRole('checkbox').evaluateAll((boxes) => boxes.map((box) => (box as HTMLInputElement).checked))).toEqual([
      true,
      true,
      true,
      true,
    ]);
    // Each box, a blank, its label.
    expect(await card.locator('label.kvt-radio').allTextContents()).toEqual([' IP addresses', ' UUIDs', ' File paths', ' Player names']);
    expect(await card.locator('.kvt-finding-head > .kvt-finding-meta').textContent()).toBe('Redaction:');
    expect(await card.getByRole('button').allTextContents()).toEqual(['Preview report']);

    await card.getByRole('button', { name: 'Preview report' }).click();
    await expect.poll(() => card.locator('.kvt-report').textContent()).toBe(REPORT.markdown);
    expect(await card.locator('.kvt-chip').allTextContents()).toEqual(['<ip> \u00d7 3', '<path> \u00d7 1']);
    expect(await card.locator('p.kvt-empty').textContent()).toBe('Preview - exactly this text leaves the app.');
    expect(await callsOf(page, 'build_report')).toEqual([
      { command: 'build_report', args: { runId: 42, redactIps: true, redactUuids: true, redactPaths: true, redactPlayers: true } },
    ]);
    await screenshot(page, 'export-preview');

    await card.getByRole('checkbox', { name: 'UUIDs' }).uncheck();
    expect(await card.locator('.kvt-report').count()).toBe(0);
    expect(await card.getByRole('button').allTextContents()).toEqual(['Preview report']);
    await setScenario(page, { report: { markdown: '# report\n', counts: [] } });
    await card.getByRole('button', { name: 'Preview report' }).click();
    await expect.poll(() => card.locator('.kvt-report').textContent()).toBe('# report\n');
    expect(await card.locator('.kvt-chip').count()).toBe(0);
    expect(await card.getByRole('button').allTextContents()).toEqual(['Preview report', 'Save as file...', 'Copy']);
    expect((await callsOf(page, 'build_report'))[1]?.args).toEqual({
      runId: 42,
      redactIps: true,
      redactUuids: false,
      redactPaths: true,
      redactPlayers: true,
    });
    expect(problems).toEqual([]);
  });

  it('locks the switches while a preview is built', async () => {
    const { page, problems } = await openPage(suite, { scenario: scenario({ hold: ['build_report'] }) });
    await importLatest(page);
    const card = exportCard(page);
    await card.getByRole('button', { name: 'Preview report' }).click();
    await expect.poll(() => card.getByRole('button', { name: 'Preview report' }).isDisabled()).toBe(true);
    expect(await card.getByRole('checkbox').evaluateAll((boxes) => boxes.map((box) => (box as HTMLInputElement).disabled))).toEqual([
      true,
      true,
      true,
      true,
    ]);
    // The contribution's preview waits for the export too; its send button would not.
    expect(await contributionCard(page).getByRole('button', { name: 'Preview submission' }).isDisabled()).toBe(true);
    await page.evaluate(() => window.__fake!.release('build_report'));
    await expect.poll(() => card.locator('.kvt-report').textContent()).toBe(REPORT.markdown);
    expect(await card.getByRole('checkbox').first().isDisabled()).toBe(false);
    expect(problems).toEqual([]);
  });

  it('saves through the save dialog: cancelled, saved, failing', async () => {
    const { page, problems } = await openPage(suite, { scenario: scenario() });
    await importLatest(page);
    const card = exportCard(page);
    await card.getByRole('button', { name: 'Preview report' }).click();
    const save = card.getByRole('button', { name: 'Save as file...' });
    await save.click();
    await expect.poll(() => page.evaluate(() => window.__fake!.saveDialogs.length)).toBe(1);
    expect(await page.evaluate(() => window.__fake!.saveDialogs[0])).toEqual({
      defaultPath: 'nuvrel-log-report.md',
      filters: [{ name: 'Markdown', extensions: ['md'] }],
    });
    expect(await card.locator('.kvt-actions .kvt-finding-meta').count()).toBe(0);
    expect(await callsOf(page, 'write_text_file')).toEqual([]);

    await setScenario(page, { savePath: '/home/steve/report.md' });
    await save.click();
    await expect.poll(() => card.locator('.kvt-actions .kvt-finding-meta').textContent()).toBe('Saved.');
    expect(await callsOf(page, 'write_text_file')).toEqual([
      { command: 'write_text_file', args: { path: '/home/steve/report.md', contents: REPORT.markdown } },
    ]);

    const failure = '/home/steve/report.md: Permission denied (os error 13)';
    await setScenario(page, { errors: { write_text_file: failure } });
    await save.click();
    await expect.poll(() => card.locator('.kvt-actions .kvt-finding-meta').textContent()).toBe(failure);
    expect(await card.locator('.kvt-report').textContent()).toBe(REPORT.markdown);
    await screenshot(page, 'export-save-failed');
    expect(problems).toEqual([]);
  });

  it('copies the preview to the clipboard and reports a refusal in the hint line', async () => {
    const { page, problems } = await openPage(suite, { scenario: scenario() });
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    await importLatest(page);
    const card = exportCard(page);
    await card.getByRole('button', { name: 'Preview report' }).click();
    await card.getByRole('button', { name: 'Copy' }).click();
    await expect.poll(() => card.locator('.kvt-actions .kvt-finding-meta').textContent()).toBe('Copied!');
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(REPORT.markdown);

    await page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
    });
    await card.getByRole('button', { name: 'Copy' }).click();
    await expect.poll(() => card.locator('.kvt-actions .kvt-finding-meta').textContent()).toBe('Write permission denied.');
    expect(problems).toEqual([]);
  });

  it('shows a failed first preview below the switches and keeps a shown preview when the next one fails', async () => {
    const { page, problems } = await openPage(suite, { scenario: scenario({ errors: { build_report: 'run 42 not found' } }) });
    await importLatest(page);
    const card = exportCard(page);
    await card.getByRole('button', { name: 'Preview report' }).click();
    await expect.poll(() => card.locator(':scope > .kvt-finding-meta').textContent()).toBe('run 42 not found');

    await setScenario(page, { errors: {} });
    await card.getByRole('button', { name: 'Preview report' }).click();
    await expect.poll(() => card.locator('.kvt-report').count()).toBe(1);
    await setScenario(page, { errors: { build_report: 'database is locked' } });
    await card.getByRole('button', { name: 'Preview report' }).click();
    await expect.poll(() => card.locator('.kvt-actions .kvt-finding-meta').textContent()).toBe('database is locked');
    expect(await card.locator('.kvt-report').textContent()).toBe(REPORT.markdown);
    expect(problems).toEqual([]);
  });

  it('drops a preview when another run becomes current, and starts afresh when the tab is shown again', async () => {
    const other = '/home/steve/.minecraft/logs/debug.log';
    const { page, problems } = await openPage(suite, {
      scenario: scenario({ pickFiles: [other], runs: { [LATEST]: sampleRun(LATEST), [other]: { ...sampleRun(other), run_id: 43 } } }),
    });
    await importLatest(page);
    const card = exportCard(page);
    await card.getByRole('checkbox', { name: 'File paths' }).uncheck();
    await card.getByRole('button', { name: 'Preview report' }).click();
    await expect.poll(() => card.locator('.kvt-report').count()).toBe(1);

    await page.getByRole('button', { name: 'Import logs' }).click();
    await page.getByRole('button', { name: 'Browse files...' }).click();
    await expect.poll(() => page.locator('.kvt-statusbar > :last-child').textContent()).toBe('debug.log');
    expect(await card.locator('.kvt-report').count()).toBe(0);

    await card.getByRole('button', { name: 'Preview report' }).click();
    await expect.poll(() => card.locator('.kvt-report').count()).toBe(1);
    expect((await callsOf(page, 'build_report')).map((call) => call.args.runId)).toEqual([42, 43]);
    await page.getByRole('tab', { name: 'History' }).click();
    await page.getByRole('tab', { name: 'Overview' }).click();
    expect(await card.locator('.kvt-report').count()).toBe(0);
    expect(await card.getByRole('checkbox').evaluateAll((boxes) => boxes.every((box) => (box as HTMLInputElement).checked))).toBe(true);
    expect(problems).toEqual([]);
  });
});

describe('contribution card', () => {
  const TEN = Array.from({ length: 10 }, (_, index) => submissionCandidate(index));
  const sendName = `Send 10 to ${SUBMISSION_HOST}`;

  it('previews the candidates as they will be sent and reports 8 sent and 2 rejected', async () => {
    const result = {
      sent: 8,
      rejected: [
        { template_hash: TEN[8]!.template_hash, status: 400, reason: 'template too generic' },
        { template_hash: TEN[9]!.template_hash, status: 0, reason: 'operation timed out' },
      ],
    };
    const { page, problems } = await openPage(suite, { scenario: scenario({ submissionCandidates: TEN, submitResult: result }) });
    await importLatest(page);
    const card = contributionCard(page);
    expect(await card.locator('p.kvt-empty').textContent()).toContain('Opt-in only.');
    expect(await card.getByRole('button').allTextContents()).toEqual(['Preview submission']);
    await card.getByRole('button', { name: 'Preview submission' }).click();
    await expect.poll(() => card.locator('tbody tr').count()).toBe(10);
    expect(await card.locator('thead th').allTextContents()).toEqual(['Count', 'Level', 'Sample']);
    const rows = await card.locator('tbody tr').evaluateAll((trs) =>
      trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => [td.textContent, td.getAttribute('title')])),
    );
    expect(rows[0]).toEqual([
      ['100', null],
      ['fatal', null],
      [TEN[0]!.template, TEN[0]!.template],
    ]);
    expect(await card.locator('tbody .kvt-pill').evaluateAll((pills) => pills.slice(0, 3).map((pill) => pill.className))).toEqual([
      'kvt-pill kvt-pill-fatal',
      'kvt-pill kvt-pill-conflict',
      'kvt-pill kvt-pill-heuristic',
    ]);
    expect((await callsOf(page, 'submission_candidates'))[0]?.args).toEqual({ runId: 42, top: 10 });
    await screenshot(page, 'contribution-preview');

    await card.getByRole('button', { name: sendName }).click();
    await expect.poll(() => card.locator('p.kvt-empty').last().textContent()).toBe(
      'Sent 8. Thanks - it will be reviewed before entering any rule update. Rejected: 2',
    );
    expect(await card.locator('table').count()).toBe(0);
    expect(await card.getByRole('button').allTextContents()).toEqual(['Preview submission']);
    expect((await callsOf(page, 'submit_signatures'))[0]?.args).toEqual({ candidates: TEN });

    // A second preview hides the result.
    await card.getByRole('button', { name: 'Preview submission' }).click();
    await expect.poll(() => card.locator('tbody tr').count()).toBe(10);
    expect(await card.locator('p.kvt-empty').allTextContents()).toEqual([expect.stringContaining('Opt-in only.')]);
    expect(problems).toEqual([]);
  });

  it('says so when there is nothing to contribute, and keeps the preview when a send fails', async () => {
    const { page, problems } = await openPage(suite, { scenario: scenario({ submissionCandidates: [] }) });
    await importLatest(page);
    const card = contributionCard(page);
    await card.getByRole('button', { name: 'Preview submission' }).click();
    await expect.poll(() => card.locator('p.kvt-empty').last().textContent()).toBe(
      'No unmatched problem templates - everything was covered by known rules.',
    );
    expect(await card.getByRole('button').count()).toBe(1);

    await setScenario(page, { submissionCandidates: TEN.slice(0, 3), errors: { submit_signatures: 'http client: no TLS backend' } });
    await card.getByRole('button', { name: 'Preview submission' }).click();
    await card.getByRole('button', { name: `Send 3 to ${SUBMISSION_HOST}` }).click();
    await expect.poll(() => card.locator('.kvt-problem').textContent()).toBe('http client: no TLS backend');
    expect(await card.locator('tbody tr').count()).toBe(3);
    expect(await card.getByRole('button', { name: `Send 3 to ${SUBMISSION_HOST}` }).isEnabled()).toBe(true);
    expect(problems).toEqual([]);
  });
});

describe('both cards', () => {
  it('speak German', async () => {
    const { page, problems } = await openPage(suite, {
      storage: { 'kvt.locale': 'de' },
      scenario: scenario({ submissionCandidates: [submissionCandidate(0)], submitResult: { sent: 1, rejected: [] }, savePath: '/tmp/r.md' }),
    });
    await importLatest(page);
    const card = exportCard(page);
    expect(await card.locator('.kvt-finding-head > .kvt-finding-meta').textContent()).toBe('Redaktion:');
    expect(await card.locator('label.kvt-radio').allTextContents()).toEqual([' IP-Adressen', ' UUIDs', ' Dateipfade', ' Spielernamen']);
    await card.getByRole('button', { name: 'Bericht-Vorschau' }).click();
    await expect.poll(() => card.locator('p.kvt-empty').textContent()).toBe('Vorschau - genau dieser Text verlässt die App.');
    await card.getByRole('button', { name: 'Als Datei speichern...' }).click();
    await expect.poll(() => card.locator('.kvt-actions .kvt-finding-meta').textContent()).toBe('Gespeichert.');
    expect(await card.getByRole('button', { name: 'Kopieren' }).count()).toBe(1);

    const contribution = contributionCard(page);
    await contribution.getByRole('button', { name: 'Sendung-Vorschau' }).click();
    await contribution.getByRole('button', { name: `1 an ${SUBMISSION_HOST} senden` }).click();
    await expect.poll(() => contribution.locator('p.kvt-empty').last().textContent()).toBe(
      '1 gesendet. Danke - wird geprueft, bevor es in ein Regel-Update einfliesst.',
    );
    await screenshot(page, 'export-cards-de');

    // The confirmation follows the language.
    await page.getByRole('button', { name: 'EN', exact: true }).click();
    expect(await card.locator('.kvt-actions .kvt-finding-meta').textContent()).toBe('Saved.');
    expect(problems).toEqual([]);
  });

  it.each([860, 1300])('fit the content column at %i px', async (width) => {
    const { page, problems } = await openPage(suite, {
      width,
      scenario: scenario({ submissionCandidates: Array.from({ length: 10 }, (_, index) => submissionCandidate(index)) }),
    });
    await importLatest(page);
    await exportCard(page).getByRole('button', { name: 'Preview report' }).click();
    await contributionCard(page).getByRole('button', { name: 'Preview submission' }).click();
    await expect.poll(() => contributionCard(page).locator('tbody tr').count()).toBe(10);
    await exportCard(page).scrollIntoViewIfNeeded();
    await screenshot(page, `export-cards-${width}`);
    const overflow = await page.evaluate(() => {
      const content = document.querySelector('.kvt-content') as HTMLElement;
      const panel = content.querySelector('.kvt-panel') as HTMLElement;
      const cards = [...panel.querySelectorAll('.kvt-card')].map((card) => card.scrollWidth - card.clientWidth);
      return { content: content.scrollWidth - content.clientWidth, cards: Math.max(...cards) };
    });
    expect(overflow).toEqual({ content: 0, cards: 0 });
    expect(problems).toEqual([]);
  });
});
