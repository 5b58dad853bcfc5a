// Builders of wire records for tests: only what a case cares about is spelled out.

import type { FindingDto, ModInfoDto, TemplateDto, UpdateManifestDto } from '../bridge/types';

/** A finding with the confidence its severity implies and empty optional fields. */
export function finding(partial: Partial<FindingDto> & Pick<FindingDto, 'id' | 'severity' | 'title_en'>): FindingDto {
  return {
    confidence: partial.severity === 'unverified' ? 'heuristic' : 'confirmed',
    title_de: null,
    recommendation_en: null,
    recommendation_de: null,
    event_count: 1,
    first_line: 1,
    last_line: 1,
    attributed_mod: null,
    sample_lines: [],
    ...partial,
  };
}

/** A template whose hash is derived from `index`, so a list of them has distinct hashes. */
export function template(index: number, partial: Partial<TemplateDto> = {}): TemplateDto {
  return {
    template_hash: index.toString(16).padStart(16, '0'),
    sample: `message ${index}`,
    count: 1,
    level: 'info',
    attributed_mod: null,
    first_seen: index + 1,
    last_seen: index + 1,
    ...partial,
  };
}

/** A namespace row as a run without a mods folder has them; `partial` makes it a scanned mod. */
export function mod(id: string, partial: Partial<ModInfoDto> = {}): ModInfoDto {
  return { id, display: null, version: null, loader: null, file: null, events: 0, problem_events: 0, ...partial };
}

/** A channel manifest offering `version`; the page shows only the version and the notes. */
export function updateManifest(version: string, releaseNotes = ''): UpdateManifestDto {
  return {
    schema: 'zarn.kvt.update-manifest.v1',
    product: 'nuvrel-log-analyzer',
    channel: 'beta',
    version,
    publishedAt: '2026-12-01T10:00:00Z',
    minimumUpdaterVersion: '1.0.0',
    releaseNotes,
    package: {
      url: `https://updates.example.test/kvt/releases/${version}/package.kvtupdate`,
      size: 200,
      sha256: 'ab'.repeat(32),
      signatureUrl: `https://updates.example.test/kvt/releases/${version}/package.kvtupdate.sig`,
    },
  };
}
