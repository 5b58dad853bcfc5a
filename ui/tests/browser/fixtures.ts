// Runs and candidates for the browser tests.

import type { LogCandidate, RunPayload } from '../../src/bridge/types';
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
