import { describe, expect, it } from 'vitest';
import type { LogLevel } from '../../bridge/types';
import { template } from '../../testing/records';
import { filterTemplates, levelCounts, toggleLevel, visibleLevels, type LevelFilter } from './frequent';

const templatesAt = (levels: (LogLevel | null)[]) => levels.map((level, index) => template(index, { level }));

describe('level chips', () => {
  it.each<[string, (LogLevel | null)[], [string, number][], string[]]>([
    ['no run', [], [], []],
    ['only warn templates give one chip', ['warn', 'warn'], [['warn', 2]], ['warn']],
    [
      'every level, null counted as info, trace counted but without a chip',
      ['debug', 'fatal', null, 'error', 'trace', 'info', 'error'],
      [['debug', 1], ['fatal', 1], ['info', 2], ['error', 2], ['trace', 1]],
      ['fatal', 'error', 'info', 'debug'],
    ],
    ['only trace: no level chip', ['trace'], [['trace', 1]], []],
    ['null alone shows the Info chip', [null], [['info', 1]], ['info']],
  ])('%s', (label, levels, counts, chips) => {
    const counted = levelCounts(templatesAt(levels));
    expect([...counted], label).toEqual(counts);
    expect(visibleLevels(counted).map((chip) => chip.level), label).toEqual(chips);
  });

  it('labels fatal with the severity text and the others with level texts', () => {
    const counted = levelCounts(templatesAt(['fatal', 'error', 'warn', 'info', 'debug']));
    expect(visibleLevels(counted).map((chip) => chip.labelKey)).toEqual([
      'sev.fatal',
      'level.error',
      'level.warn',
      'level.info',
      'level.debug',
    ]);
  });
});

describe('filterTemplates', () => {
  // Hash order stands for the delivered order: count descending, then hash.
  const templates = templatesAt(['error', null, 'trace', 'info', 'error', 'warn']);
  const hashes = (filter: LevelFilter) => filterTemplates(templates, filter).map((item) => Number.parseInt(item.template_hash, 16));

  it.each<[LevelFilter, number[]]>([
    ['all', [0, 1, 2, 3, 4, 5]],
    ['error', [0, 4]],
    ['info', [1, 3]],
    ['warn', [5]],
    ['fatal', []],
  ])('%s keeps %j in delivered order', (filter, expected) => {
    expect(hashes(filter)).toEqual(expected);
  });

  it('gives the very list under All, so the table keeps its rows', () => {
    expect(filterTemplates(templates, 'all')).toBe(templates);
  });
});

describe('toggleLevel', () => {
  it.each<[LevelFilter, LevelFilter, LevelFilter]>([
    ['all', 'error', 'error'],
    ['error', 'error', 'all'],
    ['error', 'warn', 'warn'],
    ['error', 'all', 'all'],
    ['all', 'all', 'all'],
  ])('on %s a click on %s gives %s', (current, clicked, expected) => {
    expect(toggleLevel(current, clicked)).toBe(expected);
  });
});
