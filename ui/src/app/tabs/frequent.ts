// The level chips of the frequent messages tab: which chips show, their counts, and the filter.
// Counts are of templates, not events. A template without a level counts and filters as "info".

import type { LogLevel, TemplateDto } from '../../bridge/types';
import type { MessageKey } from '../../i18n/messages';

/** The levels that get a chip, in chip order; "trace" has none. */
export const LEVELS = [
  { level: 'fatal', labelKey: 'sev.fatal' },
  { level: 'error', labelKey: 'level.error' },
  { level: 'warn', labelKey: 'level.warn' },
  { level: 'info', labelKey: 'level.info' },
  { level: 'debug', labelKey: 'level.debug' },
] as const satisfies readonly { level: LogLevel; labelKey: MessageKey }[];

export type LevelChip = (typeof LEVELS)[number];
export type LevelFilter = LevelChip['level'] | 'all';

function levelOf(template: TemplateDto): LogLevel {
  return template.level ?? 'info';
}

/** Templates per level text, null read as "info"; levels without templates are absent. */
export function levelCounts(templates: readonly TemplateDto[]): Map<LogLevel, number> {
  const counts = new Map<LogLevel, number>();
  for (const template of templates) {
    const level = levelOf(template);
    counts.set(level, (counts.get(level) ?? 0) + 1);
  }
  return counts;
}

/** The entries of `LEVELS` that have at least one template, in chip order. */
export function visibleLevels(counts: ReadonlyMap<LogLevel, number>): LevelChip[] {
  return LEVELS.filter((entry) => (counts.get(entry.level) ?? 0) > 0);
}

/** All templates under "all", else those of the chosen level (null read as "info"), in their order. */
export function filterTemplates(templates: readonly TemplateDto[], filter: LevelFilter): readonly TemplateDto[] {
  if (filter === 'all') return templates;
  return templates.filter((template) => levelOf(template) === filter);
}

/** The filter after a click on a chip: the All chip sets "all", the active level chip goes back to "all". */
export function toggleLevel(current: LevelFilter, clicked: LevelFilter): LevelFilter {
  return clicked === current ? 'all' : clicked;
}

/** The rows drawn at once when a list is shown: more than a screenful at any window size. */
export const FIRST_ROWS = 50;

/**
 * How many rows of a list of `total` to draw next, after `drawn`: the first screenful, then twice as
 * many each time, so a long list takes a few steps and the table is laid out a few times, not once a row.
 */
export function nextRowCount(drawn: number, total: number): number {
  return Math.min(total, Math.max(FIRST_ROWS, drawn * 2));
}
