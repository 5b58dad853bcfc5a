import { describe, expect, it } from 'vitest';
import { makeRun } from '../../testing/fakeAnalysisBridge';
import { mod } from '../../testing/records';
import { loaderCell, modName, needsModsFolder } from './mods';

describe('mods table cells', () => {
  it.each([
    ['scanned mod with a name', mod('create', { display: 'Create', loader: 'forge' }), 'fabric', 'Create', { text: 'forge', inherited: false }],
    ['scanned mod without a name shows its id', mod('sodium', { loader: 'fabric' }), 'fabric', 'sodium', { text: 'fabric', inherited: false }],
    ['plugin.yml mod takes the run loader, muted', mod('worldedit', { display: 'WorldEdit', file: 'we.jar' }), 'forge', 'WorldEdit', { text: 'forge', inherited: true }],
    ['namespace row without a run loader', mod('minecraft'), null, 'minecraft', { text: '-', inherited: true }],
  ] as const)('%s', (label, row, runLoader, name, loader) => {
    expect(modName(row), label).toBe(name);
    expect(loaderCell(row, runLoader), label).toEqual(loader);
  });

  it.each([
    ['no run', null, false],
    ['run without a mods folder', { ...makeRun('/l.log'), mods_scanned: false }, true],
    ['run with a mods folder, even an unreadable one', { ...makeRun('/l.log'), mods_scanned: true }, false],
  ] as const)('mods folder notice: %s', (label, run, expected) => {
    expect(needsModsFolder(run), label).toBe(expected);
  });
});
