import { describe, expect, it } from 'vitest';
import { candidate, historyScenario, sampleRun, submissionCandidate } from './fixtures';
import { openPage, screenshot, useSuite } from './harness';
import { finding, mod, updateManifest } from '../../src/testing/records';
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
    expect(await page.locator('.kvt-finding .kvt-finding-meta').allTextContents()).toEqual([`Mod: ${EVIL}`, `Mod: ${EVIL}`]);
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

describe('text of reports, candidates, stored runs, saved files and their errors', () => {
  it('is shown literally and never becomes markup', async () => {
    const latest = '/home/steve/.minecraft/logs/latest.log';
    const savePath = `/home/steve/${EVIL}.md`;
    const history = historyScenario();
    history.history = history.history.map((run) => ({ ...run, label: `${run.label} ${EVIL}` }));
    const stored = history.storedRuns['2']!;
    stored.summary = history.history[1]!;
    stored.templates = stored.templates.map((row) => ({ ...row, sample: `${row.sample} ${EVIL}`, attributed_mod: EVIL }));
    const forward = history.comparisons['2-3']!;
    history.comparisons['2-3'] = {
      ...forward,
      base: history.history[1]!,
      target: history.history[0]!,
      added: forward.added.map((row) => ({ ...row, sample: `${row.sample} ${EVIL}` })),
    };
    const { page, problems } = await openPage(suite, {
      scenario: {
        candidates: [candidate('latest.log', '/home/steve/.minecraft/logs', 1_700_000_000, 4096)],
        runs: { [latest]: sampleRun(latest) },
        report: { markdown: `# Report\n\n- ${EVIL}\n<script>window.__pwned=2</script>\n`, counts: [[EVIL as 'ip', 2]] },
        savePath,
        errors: { write_text_file: `${savePath}: ${EVIL}`, submit_signatures: `http client: ${EVIL}` },
        submissionCandidates: [{ ...submissionCandidate(1), template: `Failed ${EVIL}`, level: EVIL as 'error' }],
        ...history,
      },
    });
    await page.getByRole('button', { name: 'Import logs' }).click();
    await page.locator('.kvt-modal .kvt-button-primary').click();
    await page.getByRole('button', { name: 'Preview report' }).click();
    await expect.poll(() => page.locator('.kvt-report').textContent()).toContain(EVIL);
    expect(await page.locator('.kvt-report').textContent()).toBe(`# Report\n\n- ${EVIL}\n<script>window.__pwned=2</script>\n`);
    expect(await page.locator('.kvt-card:has(.kvt-report) .kvt-chip-value').allTextContents()).toEqual([`<${EVIL}> \u00d7 2`]);
    await page.getByRole('button', { name: 'Save as file...' }).click();
    await expect.poll(() => page.locator('.kvt-actions .kvt-finding-meta').textContent()).toBe(`${savePath}: ${EVIL}`);

    await page.getByRole('button', { name: 'Preview submission' }).click();
    await expect.poll(() => page.locator('.kvt-sample').getAttribute('title')).toBe(`Failed ${EVIL}`);
    expect(await page.locator('.kvt-sample').textContent()).toBe(`Failed ${EVIL}`);
    expect(await page.locator('tbody .kvt-pill').textContent()).toBe(EVIL);
    await page.locator('.kvt-button-primary', { hasText: 'Send 1 to' }).click();
    await expect.poll(() => page.locator('.kvt-problem').textContent()).toBe(`http client: ${EVIL}`);
    await screenshot(page, 'injection-export');

    await page.getByRole('tab', { name: 'History' }).click();
    await expect.poll(() => page.locator('tbody .kvt-strong').allTextContents()).toEqual(history.history.map((run) => run.label));
    const debugRow = page.locator('tbody tr', { hasText: 'debug.log' });
    await debugRow.getByRole('button', { name: 'Open' }).click();
    await expect.poll(() => page.locator('.kvt-card-title').nth(1).textContent()).toBe(
      `Stored run: debug.log ${EVIL} Top 3 of total 1234`,
    );
    expect(await page.locator('.kvt-card').nth(1).locator('tbody td:last-child').allTextContents()).toEqual([EVIL, EVIL, EVIL]);
    await debugRow.getByRole('button', { name: 'Base' }).click();
    await page.locator('tbody tr', { hasText: 'latest.log' }).getByRole('button', { name: 'Target' }).click();
    await page.getByRole('button', { name: 'Compare selected' }).click();
    await expect.poll(() => page.locator('.kvt-card-title').nth(1).textContent()).toBe(
      `Compare selected: debug.log ${EVIL} \u2192 latest.log ${EVIL}`,
    );
    expect(await page.locator('.kvt-card').nth(1).locator('.kvt-sample').first().textContent()).toBe(`Connection reset by peer ${EVIL}`);
    await page.evaluate(() => (window.__fake!.scenario.errors = { compare_runs: '<b>base run 2 not found</b>' }));
    await page.getByRole('button', { name: 'Compare selected' }).click();
    await expect.poll(() => page.locator('.kvt-problem').textContent()).toBe('<b>base run 2 not found</b>');
    await screenshot(page, 'injection-history');

    expect(await page.locator('img, script:not([src]), b').count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    expect(problems).toEqual([]);
  });
});

describe('text of update notes and update errors', () => {
  it('is shown literally and never becomes markup', async () => {
    const notes = `Fixes ${EVIL}\n<script>window.__pwned=3</script>`;
    const { page, problems } = await openPage(suite, {
      scenario: {
        candidates: [],
        runs: {},
        pendingUpdate: { sessionId: '1-2', targetVersion: EVIL },
        updateManifest: { ...updateManifest(`0.2.0 ${EVIL}`, notes), publishedAt: EVIL },
        errors: { download_and_install_update: `Cannot write ${EVIL}` },
      },
    });
    await expect.poll(() => page.locator('.kvt-update-card .kvt-update-title').textContent()).toBe(`Updated to ${EVIL}`);
    await page.getByRole('button', { name: 'Check for updates' }).click();
    await expect.poll(() => page.locator('.kvt-update-notes').textContent()).toBe(notes);
    expect(await page.locator('.kvt-update-card .kvt-update-title').last().textContent()).toBe(`Update to 0.2.0 ${EVIL} available`);
    await page.getByRole('button', { name: 'Install & restart' }).click();
    await expect.poll(() => page.locator('.kvt-update-card .kvt-problem').allTextContents()).toEqual([
      `Update check failed: Cannot write ${EVIL}`,
      `Cannot write ${EVIL}`,
    ]);
    await screenshot(page, 'injection-update');

    expect(await page.locator('img, script:not([src])').count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    expect(problems).toEqual([]);
  });
});
