import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RecordingShell } from '../testing/recordingShell';
import * as analysis from './nativeAnalysisClient';
import { SHELL_UNAVAILABLE } from './shell';
import * as update from './nativeUpdateClient';

let shell: RecordingShell;

beforeEach(() => {
  shell = new RecordingShell();
  vi.stubGlobal('window', { __NUVREL__: shell });
});

afterEach(() => vi.unstubAllGlobals());

const candidate = {
  schema: 'zarn.log-signature.v1',
  template_hash: '0123456789abcdef',
  template: 'Mixin apply failed <path>',
  level: 'error' as const,
  source_format: 'log4j-modern' as const,
  count: 3,
};

// [label, the call, command, argument object exactly as sent]
const WRAPPERS: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  ['analyzeLogs', () => analysis.analyzeLogs(['/a.log'], '/mods'), 'analyze_logs', { paths: ['/a.log'], modsDir: '/mods' }],
  ['analyzeLogs without mods', () => analysis.analyzeLogs(['/a.log'], null), 'analyze_logs', { paths: ['/a.log'], modsDir: null }],
  ['loadHistory', () => analysis.loadHistory(), 'history', {}],
  ['openStoredRun', () => analysis.openStoredRun(7), 'stored_run', { runId: 7 }],
  ['deleteRun', () => analysis.deleteRun(7), 'delete_run_cmd', { runId: 7 }],
  ['compareRuns', () => analysis.compareRuns(3, 9), 'compare_runs', { baseId: 3, targetId: 9 }],
  [
    'buildReport',
    () => analysis.buildReport(5, { ips: true, uuids: false, paths: true, players: false }),
    'build_report',
    { runId: 5, redactIps: true, redactUuids: false, redactPaths: true, redactPlayers: false },
  ],
  ['writeTextFile', () => analysis.writeTextFile('/r.md', '# x\n'), 'write_text_file', { path: '/r.md', contents: '# x\n' }],
  ['discoverRecentLogs', () => analysis.discoverRecentLogs(), 'discover_recent_logs_cmd', {}],
  ['submissionCandidates without top', () => analysis.submissionCandidates(4), 'submission_candidates', { runId: 4 }],
  ['submissionCandidates with top', () => analysis.submissionCandidates(4, 0), 'submission_candidates', { runId: 4, top: 0 }],
  ['submitSignatures', () => analysis.submitSignatures([candidate]), 'submit_signatures', { candidates: [candidate] }],
  ['checkForKvtUpdate', () => update.checkForKvtUpdate(), 'check_for_update', {}],
  ['installKvtUpdate', () => update.installKvtUpdate('0.2.0'), 'download_and_install_update', { expectedVersion: '0.2.0' }],
  ['appVersion', () => update.appVersion(), 'app_version', {}],
];

describe('command wrappers', () => {
  it.each(WRAPPERS)('%s sends its command with exactly these keys', async (label, call, command, args) => {
    await call();
    expect(shell.calls, label).toHaveLength(1);
    expect(shell.calls[0]?.command, label).toBe(command);
    // Key lists first: a null value must be sent, an absent one must stay out.
    expect(Object.keys(shell.calls[0]?.args ?? {}).sort(), label).toEqual(Object.keys(args).sort());
    expect(shell.calls[0]?.args, label).toEqual(args);
  });

  it.each(WRAPPERS)('%s passes a rejection through unchanged', async (label, call, command) => {
    const failure = `${command} failed: database error: disk I/O error`;
    shell.answers.set(command, { fail: failure });
    await expect(call(), label).rejects.toBe(failure);
  });

  it('returns the result as the command gave it', async () => {
    const response = { runs: [] };
    shell.answers.set('analyze_logs', { ok: response });
    expect(await analysis.analyzeLogs(['/a'], null)).toBe(response);
  });

  it('rejects, never throws, outside the native shell', async () => {
    vi.stubGlobal('window', {});
    const pending = analysis.loadHistory();
    await expect(pending).rejects.toThrow(SHELL_UNAVAILABLE);
    await expect(update.confirmPendingKvtUpdate()).rejects.toThrow(SHELL_UNAVAILABLE);
  });
});

describe('confirmPendingKvtUpdate', () => {
  it('makes one call on an ordinary start', async () => {
    expect(await update.confirmPendingKvtUpdate()).toBeNull();
    expect(shell.calls).toEqual([{ command: 'pending_update_startup', args: {} }]);
  });

  it('confirms a pending start with its session id and returns the pending record', async () => {
    const pending = { sessionId: '4242-1700000000000', targetVersion: '0.1.2' };
    shell.answers.set('pending_update_startup', { ok: pending });
    expect(await update.confirmPendingKvtUpdate()).toBe(pending);
    expect(shell.calls).toEqual([
      { command: 'pending_update_startup', args: {} },
      { command: 'confirm_update_startup', args: { sessionId: '4242-1700000000000' } },
    ]);
  });

  it.each([
    ['first step fails', 'pending_update_startup', 1],
    ['second step fails', 'confirm_update_startup', 2],
  ])('%s: rejects with that failure', async (label, failing, calls) => {
    shell.answers.set('pending_update_startup', { ok: { sessionId: 's', targetVersion: '0.1.2' } });
    shell.answers.set(failing, { fail: 'Startup confirmation failed' });
    await expect(update.confirmPendingKvtUpdate(), label).rejects.toBe('Startup confirmation failed');
    expect(shell.calls, label).toHaveLength(calls);
  });
});

describe('event subscriptions', () => {
  it.each([
    ['analysis progress', analysis.onAnalysisProgress, 'kvt://progress', { value: 0.35, phase: 'analyze', file: '/a' }],
    ['update progress', update.listenForKvtUpdateProgress, 'kvt-update-progress', { phase: 'verifying', received: 9, total: 9, message: 'Verifying signed package' }],
  ] as const)('%s hands over only the payload until unsubscribed', async (label, subscribe, event, payload) => {
    const seen: unknown[] = [];
    const unlisten = await subscribe((received: unknown) => seen.push(received));
    shell.emit(event, payload);
    shell.emit('some-other-event', { value: 1 });
    unlisten();
    shell.emit(event, payload);
    expect(seen, label).toEqual([payload]);
  });
});

describe('dialogs', () => {
  it.each([
    ['cancelled', null, []],
    ['one path', '/a/latest.log', ['/a/latest.log']],
    ['several paths', ['/a.log', '/b.log.gz'], ['/a.log', '/b.log.gz']],
  ])('pickLogFiles, %s', async (label, answer, expected) => {
    shell.openAnswer = answer;
    expect(await analysis.pickLogFiles(), label).toEqual(expected);
    expect(shell.dialogCalls, label).toEqual([
      { multiple: true, filters: [{ name: 'Minecraft logs', extensions: ['log', 'txt', 'gz'] }] },
    ]);
  });

  it.each([
    ['cancelled', null, null],
    ['one folder', '/games/mods', '/games/mods'],
    ['a list is not one text', ['/games/mods'], null],
  ])('pickModsDir, %s', async (label, answer, expected) => {
    shell.openAnswer = answer;
    expect(await analysis.pickModsDir(), label).toBe(expected);
    expect(shell.dialogCalls[0]?.directory, label).toBe(true);
  });
});
