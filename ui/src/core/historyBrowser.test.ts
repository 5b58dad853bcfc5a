import { beforeEach, describe, expect, it } from 'vitest';
import type { Comparison, RunSummary, StoredRun } from '../bridge/types';
import { ScriptedBridge } from '../testing/scriptedBridge';
import { deltaText, HistoryBrowser } from './historyBrowser.svelte';

function summary(id: number, label: string): RunSummary {
  return {
    id,
    created_at: 1_700_000_000 + id,
    label,
    format: 'log4j-modern',
    loader: 'fabric',
    mc_version: '1.20.1',
    event_count: 10 * id,
    fatal_count: 0,
    error_count: id,
    warn_count: 1,
  };
}

const RUNS = [summary(3, 'c.log'), summary(2, 'b.log'), summary(1, 'a.log')];
const stored = (id: number): StoredRun => ({ summary: RUNS.find((run) => run.id === id)!, templates_total: 0, templates: [], findings: [] });
const comparison = (base: number, target: number): Comparison => ({
  base: RUNS.find((run) => run.id === base)!,
  target: RUNS.find((run) => run.id === target)!,
  added: [],
  removed: [],
  changed: [],
});

let bridge: ScriptedBridge;
let history: HistoryBrowser;

beforeEach(async () => {
  bridge = new ScriptedBridge();
  bridge.answers.set('loadHistory', { ok: RUNS });
  history = new HistoryBrowser(bridge);
  await history.refresh();
});

describe('deltaText', () => {
  it.each([
    [3, 10, '3 \u2192 10 (+7)'],
    [10, 4, '10 \u2192 4 (-6)'],
    [5, 5, '5 \u2192 5 (+0)'],
    [0, 1, '0 \u2192 1 (+1)'],
  ])('%i to %i reads %s', (base, target, text) => {
    expect(deltaText(base, target)).toBe(text);
  });
});

describe('base and target', () => {
  // Clicks in order ("b1" = Base chip of run 1, "t1" = its Target chip) and the choice afterwards.
  it.each([
    ['one base', ['b1'], [1, null, false]],
    ['base and another target', ['b1', 't2'], [1, 2, true]],
    ['active base clicked again clears it', ['b1', 'b1'], [null, null, false]],
    ['a base chosen as target moves over', ['b1', 't1'], [null, 1, false]],
    ['a target chosen as base moves over', ['t2', 'b1', 'b2'], [2, null, false]],
    ['a new base replaces the old', ['b1', 't3', 'b2'], [2, 3, true]],
  ] as const)('%s', (label, clicks, [base, target, canCompare]) => {
    for (const click of clicks) {
      const id = Number(click.slice(1));
      if (click.startsWith('b')) history.selectBase(id);
      else history.selectTarget(id);
    }
    expect([history.baseId, history.targetId, history.canCompare], label).toEqual([base, target, canCompare]);
  });
});

describe('history actions', () => {
  it('loads the list as received and shows a failed load above it', async () => {
    expect(history.runs).toBe(RUNS);
    bridge.answers.set('loadHistory', { fail: 'database schema v2 is newer than supported v1' });
    const failing = new HistoryBrowser(bridge);
    await failing.refresh();
    expect([failing.runs, failing.error]).toEqual([[], 'database schema v2 is newer than supported v1']);
  });

  it('shows one card at a time: an open hides the comparison, a comparison hides the detail', async () => {
    bridge.answers.set('openStoredRun', { ok: stored(2) });
    bridge.answers.set('compareRuns', { ok: comparison(1, 2) });
    history.selectBase(1);
    history.selectTarget(2);
    await history.runComparison();
    expect([history.stored, history.comparison?.target.id]).toEqual([null, 2]);
    await history.openRun(2);
    expect([history.stored?.summary.id, history.comparison]).toEqual([2, null]);
    await history.runComparison();
    expect([history.stored, history.comparison?.base.id]).toEqual([null, 1]);
    expect(bridge.calls.slice(1)).toEqual([
      ['compareRuns', 1, 2],
      ['openStoredRun', 2],
      ['compareRuns', 1, 2],
    ]);

    // A run no longer stored shows neither card and no error.
    bridge.answers.set('openStoredRun', { ok: null });
    await history.openRun(9);
    expect([history.stored, history.comparison, history.error]).toEqual([null, null, null]);
  });

  it('keeps the cards when an open or comparison fails, except the detail a comparison hid', async () => {
    bridge.answers.set('openStoredRun', { ok: stored(3) });
    await history.openRun(3);
    bridge.answers.set('openStoredRun', { fail: 'database is locked' });
    await history.openRun(2);
    expect([history.stored?.summary.id, history.error]).toEqual([3, 'database is locked']);

    history.selectBase(1);
    history.selectTarget(2);
    bridge.answers.set('compareRuns', { fail: 'base run 1 not found' });
    await history.runComparison();
    expect([history.stored, history.comparison, history.error]).toEqual([null, null, 'base run 1 not found']);
  });

  it.each([
    ['the open run', 'open', 2, { stored: null, comparison: null, base: 1, target: 3 }],
    ['the chosen target, not open', 'open', 3, { stored: 2, comparison: null, base: 1, target: null }],
    ['the compared base', 'compare', 1, { stored: null, comparison: null, base: null, target: 3 }],
    ['the compared target', 'compare', 3, { stored: null, comparison: null, base: 1, target: null }],
    ['a run no card names', 'compare', 2, { stored: null, comparison: 1, base: 1, target: 3 }],
  ] as const)('deleting %s drops what names it and reloads the list', async (label, card, deleted, expected) => {
    bridge.answers.set('openStoredRun', { ok: stored(2) });
    bridge.answers.set('compareRuns', { ok: comparison(1, 3) });
    history.selectBase(1);
    history.selectTarget(3);
    if (card === 'open') await history.openRun(2);
    else await history.runComparison();

    const remaining = RUNS.filter((run) => run.id !== deleted);
    bridge.answers.set('deleteRun', { ok: true });
    bridge.answers.set('loadHistory', { ok: remaining });
    await history.removeRun(deleted);
    expect(bridge.calls.slice(-2), label).toEqual([['deleteRun', deleted], ['loadHistory']]);
    expect(
      {
        stored: history.stored?.summary.id ?? null,
        comparison: history.comparison?.base.id ?? null,
        base: history.baseId,
        target: history.targetId,
      },
      label,
    ).toEqual(expected);
    expect(history.runs, label).toBe(remaining);
  });

  it('leaves everything as it was when a deletion fails', async () => {
    history.selectBase(2);
    bridge.answers.set('deleteRun', { fail: 'database is locked' });
    await history.removeRun(2);
    expect([history.baseId, history.error, history.runs]).toEqual([2, 'database is locked', RUNS]);
    expect(bridge.names()).toEqual(['loadHistory', 'deleteRun']);
  });

  it('runs one open, delete or compare at a time and clears the error when the next starts', async () => {
    bridge.answers.set('openStoredRun', { fail: 'database is locked' });
    await history.openRun(1);
    expect(history.error).toBe('database is locked');

    bridge.answers.set('openStoredRun', { ok: stored(1) });
    bridge.hold('openStoredRun');
    const pending = history.openRun(1);
    expect([history.busy, history.error]).toEqual([true, null]);
    history.selectBase(1);
    history.selectTarget(2);
    await history.runComparison();
    await history.removeRun(3);
    bridge.release('openStoredRun');
    await pending;
    expect(bridge.names()).toEqual(['loadHistory', 'openStoredRun', 'openStoredRun']);
    expect(history.busy).toBe(false);
  });
});
