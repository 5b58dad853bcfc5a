// Runs and candidates for the browser tests.

import type {
  Comparison,
  LogCandidate,
  ReportDto,
  RunPayload,
  RunSummary,
  StoredRun,
  SubmissionCandidate,
  TemplateDelta,
  TemplateDto,
} from '../../src/bridge/types';
import { finding } from '../../src/testing/records';

export function candidate(name: string, folder: string, modifiedAt: number, sizeBytes: number): LogCandidate {
  return { path: `${folder}/${name}`, name, folder, modified_at: modifiedAt, size_bytes: sizeBytes };
}

export const CANDIDATES: LogCandidate[] = [
  candidate('latest.log', '/home/steve/.minecraft/logs', 1_700_000_300, 1_572_864),
  candidate('latest.log', '/home/steve/.local/share/PrismLauncher/instances/All the Mods 9 - ATM9 with a very long instance name/.minecraft/logs', 1_700_000_200, 300),
  candidate('Latest.log', '/home/steve/Games/other/logs', 1_700_000_150, 2048),
  candidate('debug.log', '/home/steve/.minecraft/logs', 1_700_000_100, 1_048_575),
  candidate('2023-11-14-1.log.gz', '/home/steve/.minecraft/logs', 1_700_000_000, 1_048_576),
];

export function sampleRun(path: string): RunPayload {
  return {
    run_id: 42,
    label: path.split('/').pop() ?? path,
    source_file: path,
    format: 'log4j-modern',
    loader: 'fabric',
    mc_version: '1.20.1',
    degraded: false,
    mods_scanned: false,
    templates_total: 3,
    templates: [],
    findings: [
      finding({
        id: 'confirmed:crash',
        severity: 'fatal',
        title_en: 'The game crashed',
        title_de: 'Das Spiel ist abgestürzt',
        sample_lines: ['Description: Ticking entity', '', 'java.lang.NullPointerException: "create:brass" is missing'],
      }),
      finding({
        id: 'rule:mixin-conflict',
        severity: 'conflict',
        title_en: 'Two mods transform the same class',
        title_de: '',
        recommendation_en: 'Update or remove one of the mods.',
        recommendation_de: 'Einen der Mods aktualisieren oder entfernen.',
        event_count: 12,
        attributed_mod: 'create',
      }),
      finding({
        id: 'heuristic:error-cluster:sodium',
        severity: 'unverified',
        title_en: 'Many errors around one mod',
        title_de: 'Viele Fehler um einen Mod',
        event_count: 57,
        attributed_mod: 'sodium',
      }),
    ],
    mods: [],
    mods_warnings: [],
  };
}

// ---- Report export, contribution and history ----

/** A report in which three IP addresses and one path were replaced. */
export const REPORT: ReportDto = {
  markdown: [
    '# NUVREL Log Analyzer report',
    '',
    '- File: latest.log',
    '- Replaced values: <ip> <uuid> <path> <player>',
    '',
    '## Most frequent messages (top 2, redacted)',
    '',
    '- 12 x [error] Connection from <ip> refused, retry <ip> and <ip>',
    '- 3 x [warn] Cannot read <path>',
    '',
  ].join('\n'),
  counts: [
    ['ip', 3],
    ['path', 1],
  ],
};

export function submissionCandidate(index: number): SubmissionCandidate {
  return {
    schema: 'zarn.log-signature.v1',
    template_hash: index.toString(16).padStart(16, '0'),
    template: `Failed to load model <n> for block example:block_${index}`,
    level: (['fatal', 'error', 'warn'] as const)[index % 3]!,
    source_format: 'log4j-modern',
    loader: 'fabric',
    mc_version: '1.20.1',
    count: 100 - index,
  };
}

export function runSummary(id: number, label: string, createdAt: number, counts: [number, number, number, number]): RunSummary {
  const [events, fatal, errors, warnings] = counts;
  return {
    id,
    created_at: createdAt,
    label,
    format: 'log4j-modern',
    loader: 'fabric',
    mc_version: '1.20.1',
    event_count: events,
    fatal_count: fatal,
    error_count: errors,
    warn_count: warnings,
  };
}

function template(hash: string, sample: string, count: number, level: TemplateDto['level'], mod: string | null): TemplateDto {
  return { template_hash: hash.padEnd(16, '0'), sample, count, level, attributed_mod: mod, first_seen: 1, last_seen: 9 };
}

function delta(hash: string, sample: string, base: number | null, target: number | null, level: TemplateDelta['level']): TemplateDelta {
  return { template_hash: hash.padEnd(16, '0'), sample, base_count: base, target_count: target, level, attributed_mod: null };
}

/** Three stored runs (newest first), the middle one openable, and comparisons of the two newest both ways. */
export function historyScenario(): { history: RunSummary[]; storedRuns: Record<string, StoredRun>; comparisons: Record<string, Comparison> } {
  const history = [
    runSummary(3, 'latest.log', 1_700_003_600, [120, 0, 4, 2]),
    runSummary(2, 'debug.log', 1_700_000_000, [900, 2, 0, 0]),
    runSummary(1, 'crash-2023-11-14.txt', 1_699_990_000, [1, 1, 0, 0]),
  ];
  const [newest, middle] = history as [RunSummary, RunSummary, RunSummary];
  const stored: StoredRun = {
    summary: middle,
    templates_total: 1234,
    templates: [
      template('aa', 'Can\'t keep up! Is the server overloaded? Running <n>ms behind', 500, 'warn', null),
      template('bb', 'Mixin apply failed create.mixins.json:BrassMixin', 12, 'error', 'create'),
      template('cc', 'Preparing spawn area: <n>%', 3, null, null),
    ],
    findings: [],
  };
  const forward: Comparison = {
    base: middle,
    target: newest,
    added: [delta('dd', 'Connection reset by peer', null, 7, 'error')],
    removed: [delta('aa', 'Can\'t keep up! Is the server overloaded? Running <n>ms behind', 500, null, 'warn')],
    changed: [delta('bb', 'Mixin apply failed create.mixins.json:BrassMixin', 3, 10, 'error'), delta('ee', 'Reloading ResourceManager', 10, 4, 'info')],
  };
  const backward: Comparison = {
    base: newest,
    target: middle,
    added: forward.removed.map((row) => ({ ...row, base_count: null, target_count: row.base_count })),
    removed: forward.added.map((row) => ({ ...row, base_count: row.target_count, target_count: null })),
    changed: forward.changed.map((row) => ({ ...row, base_count: row.target_count, target_count: row.base_count })),
  };
  return { history, storedRuns: { '2': stored }, comparisons: { '2-3': forward, '3-2': backward } };
}
