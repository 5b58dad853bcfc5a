import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { ReportDto, RunPayload } from '../bridge/types';
import { setLocale } from '../i18n/i18n.svelte';
import { makeRun } from '../testing/fakeAnalysisBridge';
import { ScriptedBridge, type Answer } from '../testing/scriptedBridge';
import { redactionChipText, REPORT_SAVE_DIALOG, ReportExport } from './reportExport.svelte';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

const REPORT: ReportDto = { markdown: '# NUVREL report\n\n- 10.0.0.<ip>\r\n', counts: [['ip', 3], ['path', 1]] };
const OTHER: ReportDto = { markdown: '# other\n', counts: [] };
const ALL_ON = { ips: true, uuids: true, paths: true, players: true };

let bridge: ScriptedBridge;
let run: RunPayload | null;
let card: ReportExport;

beforeEach(() => {
  bridge = new ScriptedBridge();
  bridge.answers.set('buildReport', { ok: REPORT });
  run = makeRun('/logs/latest.log', 7);
  card = new ReportExport(() => run, bridge);
});

afterEach(() => setLocale('en', null));

describe('redactionChipText', () => {
  it.each([
    ['ip', 3, '<ip> \u00d7 3'],
    ['path', 1, '<path> \u00d7 1'],
    ['player', 12, '<player> \u00d7 12'],
  ])('%s × %i reads %s', (kind, count, text) => {
    expect(redactionChipText(kind, count)).toBe(text);
  });
});

describe('preview', () => {
  it('is built for the current run with all four switches on at first', async () => {
    expect([card.report, card.exportHint, card.exportBusy]).toEqual([null, null, false]);
    const pending = card.refreshReport();
    expect(card.exportBusy).toBe(true);
    await pending;
    expect(bridge.calls).toEqual([['buildReport', 7, ALL_ON]]);
    expect(card.report).toBe(REPORT);
    expect(card.exportBusy).toBe(false);
  });

  it('is dropped with its hint when a switch changes, and the next one sends the switches shown', async () => {
    await card.refreshReport();
    await card.copyReport();
    card.setSwitch('uuids', false);
    expect([card.report, card.exportHint]).toEqual([null, null]);
    await card.saveReport();
    await card.copyReport();
    expect(bridge.names()).toEqual(['buildReport', 'copyText']);

    await card.refreshReport();
    expect(bridge.calls.at(-1)).toEqual(['buildReport', 7, { ...ALL_ON, uuids: false }]);
  });

  it('keeps the switches locked while it is built, so its answer matches them', async () => {
    bridge.hold('buildReport');
    const pending = card.refreshReport();
    card.setSwitch('ips', false);
    expect(card.redactOptions.ips).toBe(true);
    bridge.release('buildReport');
    await pending;
    expect(card.report).toBe(REPORT);
  });

  it('of a run that is no longer current is hidden, and a pending one is dropped', async () => {
    await card.refreshReport();
    run = makeRun('/logs/debug.log', 8);
    expect(card.report).toBeNull();

    bridge.hold('buildReport');
    const pending = card.refreshReport();
    run = makeRun('/logs/crash.txt', 9);
    bridge.release('buildReport');
    await pending;
    expect([card.report, card.exportHint, card.exportBusy]).toEqual([null, null, false]);
    expect(bridge.calls.map((call) => call[1])).toEqual([7, 8]);
  });
});

// What the card shows after each command answer: [label, preview before, operation, answers, preview after, hint].
type Case = [string, ReportDto | null, 'refresh' | 'save' | 'copy', [string, Answer][], ReportDto | null, string | null];
const CASES: Case[] = [
  ['first preview', null, 'refresh', [['buildReport', { ok: REPORT }]], REPORT, null],
  ['new preview replaces the old', OTHER, 'refresh', [['buildReport', { ok: REPORT }]], REPORT, null],
  ['failed preview without one shown', null, 'refresh', [['buildReport', { fail: 'run 7 not found' }]], null, 'run 7 not found'],
  ['failed preview keeps the one shown', OTHER, 'refresh', [['buildReport', { fail: 'database is locked' }]], OTHER, 'database is locked'],
  ['save cancelled', REPORT, 'save', [['saveDialog', { ok: null }]], REPORT, null],
  ['saved', REPORT, 'save', [['saveDialog', { ok: '/tmp/r.md' }]], REPORT, 'Saved.'],
  [
    'save failed',
    REPORT,
    'save',
    [['saveDialog', { ok: '/ro/r.md' }], ['writeTextFile', { fail: '/ro/r.md: Permission denied (os error 13)' }]],
    REPORT,
    '/ro/r.md: Permission denied (os error 13)',
  ],
  ['save dialog failed', REPORT, 'save', [['saveDialog', { fail: new Error('dialog service gone') }]], REPORT, 'dialog service gone'],
  ['copied', REPORT, 'copy', [], REPORT, 'Copied!'],
  ['clipboard refused', REPORT, 'copy', [['copyText', { fail: new Error('Write permission denied.') }]], REPORT, 'Write permission denied.'],
];

describe('command answers', () => {
  it.each(CASES)('%s', async (label, before, operation, answers, after, hint) => {
    if (before != null) {
      bridge.answers.set('buildReport', { ok: before });
      await card.refreshReport();
    }
    for (const [name, answer] of answers) bridge.answers.set(name, answer);
    await { refresh: () => card.refreshReport(), save: () => card.saveReport(), copy: () => card.copyReport() }[operation]();
    expect(card.report, label).toBe(after);
    expect(card.exportHint, label).toBe(hint);
    expect(card.exportBusy, label).toBe(false);
  });

  it('writes exactly the previewed text to the path chosen in the save dialog', async () => {
    await card.refreshReport();
    bridge.answers.set('saveDialog', { ok: '/home/u/report.md' });
    await card.saveReport();
    await card.copyReport();
    expect(bridge.calls.slice(1)).toEqual([
      ['saveDialog', REPORT_SAVE_DIALOG],
      ['writeTextFile', '/home/u/report.md', REPORT.markdown],
      ['copyText', REPORT.markdown],
    ]);
    expect(REPORT_SAVE_DIALOG).toEqual({ defaultPath: 'nuvrel-log-report.md', filters: [{ name: 'Markdown', extensions: ['md'] }] });
  });

  it('is busy while the file is written but not while the dialog is open', async () => {
    await card.refreshReport();
    bridge.answers.set('saveDialog', { ok: '/tmp/r.md' });
    bridge.hold('saveDialog');
    bridge.hold('writeTextFile');
    const pending = card.saveReport();
    expect(card.exportBusy).toBe(false);
    bridge.release('saveDialog');
    await settle();
    expect(card.exportBusy).toBe(true);
    bridge.release('writeTextFile');
    await pending;
    expect([card.exportBusy, card.exportHint]).toEqual([false, 'Saved.']);
  });

  it('writes nothing when the preview changed while the save dialog was open', async () => {
    await card.refreshReport();
    bridge.answers.set('saveDialog', { ok: '/tmp/r.md' });
    bridge.hold('saveDialog');
    const pending = card.saveReport();
    card.setSwitch('players', false);
    bridge.release('saveDialog');
    await pending;
    expect(bridge.names()).toEqual(['buildReport', 'saveDialog']);
    expect([card.report, card.exportHint]).toEqual([null, null]);
  });

  it('shows a confirmation in the language of the moment', async () => {
    await card.refreshReport();
    bridge.answers.set('saveDialog', { ok: '/tmp/r.md' });
    await card.saveReport();
    setLocale('de', null);
    expect(card.exportHint).toBe('Gespeichert.');
  });
});
