// Runs for the frequent messages, conflicts, mods and review tabs, the large runs of the benchmark, and
// the steps that load a run into the page.

import type { Page } from 'playwright-core';
import { expect } from 'vitest';
import type { LogLevel, RunPayload, TemplateDto } from '../../src/bridge/types';
import { finding, mod, template } from '../../src/testing/records';
import type { FakeScenario } from './fakeShell';
import { sampleRun } from './fixtures';
import { openPage, type OpenOptions, type Suite } from './harness';

export const LONG_MOD = 'averyveryverylongmodidentifierwithoutanyspacesatall_thatkeepsgoing_andgoing_forever';

/** A stack trace of about `bytes` bytes: one message line and frames, as a sample with continuation lines. */
export function traceSample(message: string, bytes: number): string {
  const lines = [message];
  let size = message.length;
  for (let frame = 0; size < bytes; frame += 1) {
    const line = `\tat net.minecraft.world.level.Level${frame % 7}.tick(Level${frame % 7}.java:${100 + frame})`;
    lines.push(line);
    size += line.length + 1;
  }
  // Cut at a character boundary, as the native side cuts samples; every character here is ASCII.
  return lines.join('\n').slice(0, bytes);
}

/**
 * A run as a modded Fabric game leaves it, without a mods folder: every level, a level-less template,
 * a long sample, a long mod id, a crash, a conflict and hints, namespace rows.
 */
export function tabsRun(path: string): RunPayload {
  const templates: TemplateDto[] = [
    template(1, { count: 480, level: 'info', sample: 'Loaded 312 recipes', first_seen: 12, last_seen: 4810 }),
    template(2, { count: 120, level: 'warn', sample: 'Missing texture "create:block/brass_casing"', attributed_mod: 'create', first_seen: 40, last_seen: 901 }),
    template(3, {
      count: 57,
      level: 'error',
      sample: traceSample('java.lang.NullPointerException: Cannot invoke "Object.hashCode()" because "key" is null', 1200),
      attributed_mod: 'sodium',
      first_seen: 77,
      last_seen: 3002,
    }),
    template(4, { count: 12, level: null, sample: 'Reloading ResourceManager: vanilla, fabric', first_seen: 5, last_seen: 5 }),
    template(5, { count: 9, level: 'error', sample: 'Failed to load config file config/x.toml', attributed_mod: LONG_MOD, first_seen: 300, last_seen: 320 }),
    template(6, { count: 3, level: 'debug', sample: 'Registry minecraft:block has 1024 entries', first_seen: 2, last_seen: 3 }),
    template(7, { count: 2, level: 'trace', sample: 'tick 12:34:56', first_seen: 90, last_seen: 91 }),
    template(8, { count: 1, level: 'fatal', sample: 'Game crashed! Crash report saved', first_seen: 5000, last_seen: 5000 }),
  ];
  return {
    ...sampleRun(path),
    templates_total: 1234,
    templates,
    findings: [
      finding({
        id: 'confirmed:crash',
        severity: 'fatal',
        title_en: 'The game crashed',
        title_de: 'Das Spiel ist abgestürzt',
        sample_lines: ['Description: Ticking entity', 'java.lang.NullPointerException: "create:brass" is missing'],
      }),
      finding({
        id: 'rule:mixin-conflict',
        severity: 'conflict',
        title_en: 'Two mods transform the same class',
        title_de: 'Zwei Mods verändern dieselbe Klasse',
        recommendation_en: 'Update or remove one of the mods.',
        recommendation_de: 'Einen der Mods aktualisieren oder entfernen.',
        event_count: 12,
        attributed_mod: 'create',
        sample_lines: ['Mixin apply failed create.mixins.json:BrassMixin -> net.minecraft.X'],
      }),
      finding({
        id: 'heuristic:error-cluster:sodium',
        severity: 'unverified',
        title_en: 'Many errors around one mod',
        title_de: 'Viele Fehler um einen Mod',
        event_count: 57,
        attributed_mod: 'sodium',
      }),
      finding({
        id: 'heuristic:namespace-cluster:create',
        severity: 'unverified',
        title_en: 'A namespace recurs in problem events',
        event_count: 7,
        attributed_mod: 'create',
      }),
      finding({
        id: 'heuristic:mixed-transformers:net.minecraft.world.level.Level',
        severity: 'unverified',
        title_en: 'Several mods transform one class',
        title_de: 'Mehrere Mods verändern eine Klasse',
        recommendation_en: 'Check the mixin configs of both mods.',
        event_count: 2,
      }),
    ],
    mods: [
      mod('sodium', { events: 57, problem_events: 57 }),
      mod('create', { events: 140, problem_events: 19 }),
      mod(LONG_MOD, { events: 9, problem_events: 9 }),
      mod('minecraft', { events: 900, problem_events: 0 }),
    ],
  };
}

/** The same log analysed again with a mods folder: scanned mods with and without versions, and warnings. */
export function scannedTabsRun(path: string): RunPayload {
  return {
    ...tabsRun(path),
    run_id: 43,
    mods_scanned: true,
    mods: [
      mod('sodium', { display: 'Sodium', version: '0.5.3', loader: 'fabric', file: 'sodium-0.5.3.jar', events: 57, problem_events: 57 }),
      mod('create', { display: 'Create', version: '0.5.1', loader: 'fabric', file: 'create-0.5.1.jar', events: 140, problem_events: 19 }),
      mod('worldedit', { display: 'WorldEdit', file: 'worldedit.jar', events: 3, problem_events: 0 }),
      mod('nodisplay', { version: '1.0', loader: 'fabric', file: 'nodisplay.jar' }),
    ],
    mods_warnings: ['unreadable jar /home/steve/mods/broken.jar: truncated central directory', 'no metadata in /home/steve/mods/empty.jar'],
  };
}

/** A run whose every outside text is long and has no place to break, for the layout at the minimum width. */
export function longTextRun(path: string): RunPayload {
  const run = scannedTabsRun(path);
  const unbroken = 'net.minecraft.world.level.chunk.storage.'.repeat(6);
  run.findings.push(
    finding({
      id: 'rule:long',
      severity: 'conflict',
      title_en: `Class ${unbroken} cannot be transformed`,
      recommendation_en: `Remove ${unbroken}`,
      attributed_mod: LONG_MOD,
      event_count: 3,
      sample_lines: [`at ${unbroken}`],
    }),
  );
  run.mods.push(mod(LONG_MOD, { display: `${LONG_MOD}_display`, version: `1.0.0+${'build.'.repeat(20)}`, loader: 'fabric', events: 9 }));
  run.mods_warnings.push(`unreadable jar /home/steve/${'instances_'.repeat(20)}/mods/broken.jar: bad zip`);
  return run;
}

const BENCH_LEVELS: LogLevel[] = ['error', 'warn', 'info', 'info', 'debug', 'warn', 'error', 'info', 'fatal', 'trace'];

/** The largest run the native side sends: 500 templates whose samples reach 4000 bytes. */
export function largeRun(path: string): RunPayload {
  const templates = Array.from({ length: 500 }, (_, index) =>
    template(index, {
      count: 10_000 - index * 7,
      level: index % 17 === 0 ? null : (BENCH_LEVELS[index % BENCH_LEVELS.length] ?? 'info'),
      sample: traceSample(`java.lang.IllegalStateException: broken state ${index} in "mod${index % 60}:thing"`, 4000),
      attributed_mod: `mod${index % 60}`,
      first_seen: index + 1,
      last_seen: index * 40 + 1,
    }),
  );
  return { ...sampleRun(path), templates_total: 2345, templates, findings: [], mods: [] };
}

/** 200 findings over 60 mods, with crashes and general findings between them, in the delivered order. */
export function manyFindingsRun(path: string): RunPayload {
  const severities = ['fatal', 'conflict', 'unverified', 'unverified', 'conflict'] as const;
  const findings = Array.from({ length: 200 }, (_, index) => {
    const severity = severities[index % severities.length] ?? 'conflict';
    return finding({
      id: index % 10 === 9 ? `rule:general-${index}` : `rule:r${index}`,
      severity,
      title_en: `Finding ${index} about a mod`,
      title_de: `Befund ${index} zu einem Mod`,
      recommendation_en: index % 3 === 0 ? `Do something about finding ${index}.` : null,
      event_count: 1 + ((index * 37) % 90),
      attributed_mod: index % 10 === 9 ? null : `mod${index % 60}`,
    });
  });
  const rank = { fatal: 0, conflict: 1, unverified: 2 };
  findings.sort((a, b) => rank[a.severity] - rank[b.severity] || b.event_count - a.event_count || a.id.localeCompare(b.id));
  return { ...sampleRun(path), findings };
}

/** Opens the page with the fake shell offering one recent log that analyses to `run`, and imports it. */
export async function openWithRun(suite: Suite, run: RunPayload, options: Omit<OpenOptions, 'scenario'> & { scenario?: Partial<FakeScenario> } = {}) {
  const path = run.source_file;
  const slash = path.lastIndexOf('/');
  const opened = await openPage(suite, {
    ...options,
    scenario: {
      candidates: [{ path, name: path.slice(slash + 1), folder: path.slice(0, slash), modified_at: 1_700_000_000, size_bytes: 4096 }],
      runs: { [path]: run },
      ...options.scenario,
    },
  });
  await importOffered(opened.page);
  return opened;
}

/** Analyses the ticked recent logs and waits until the run is shown. */
export async function importOffered(page: Page): Promise<void> {
  await page.getByRole('button', { name: /^(Import logs|Logs importieren)$/ }).click();
  await page.locator('.kvt-modal .kvt-button-primary').click();
  await expect.poll(() => page.locator('.kvt-statusbar > :first-child').textContent()).toMatch(/^(Run loaded|Analyse geladen)$/);
}

/** The cell texts of every body row of the shown table. */
export function tableRows(page: Page): Promise<string[][]> {
  return page
    .locator('.kvt-table tbody tr')
    .evaluateAll((rows) => rows.map((row) => [...row.querySelectorAll('td')].map((cell) => cell.textContent ?? '')));
}
