import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setLocale } from '../i18n/i18n.svelte';
import { candidate, FakeBridge } from '../testing/fakeAnalysisBridge';
import { memoryStorage } from '../testing/memoryStorage';
import { AnalysisStore, baseName, MODS_DIR_KEY, NATIVE_SHELL_UNAVAILABLE, preselectCandidates } from './analysisStore.svelte';

let bridge: FakeBridge;
let storage: Storage;
let store: AnalysisStore;

/** Lets every pending promise of the fake settle. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

/** Runs an import of `paths` through the dialog's ticked candidates. */
async function importPaths(paths: string[]): Promise<void> {
  bridge.discovered = paths.map((path) => candidate('latest.log', path));
  store.openImportDialog();
  await settle();
  store.candidates.forEach((_, index) => store.setCandidateSelected(index, true));
  await store.analyzeSelectedCandidates();
}

beforeEach(() => {
  bridge = new FakeBridge();
  storage = memoryStorage();
  store = new AnalysisStore(bridge, () => storage);
  bridge.busyProbe = () => store.busy;
});

afterEach(() => setLocale('en', null));

describe('analysis batch', () => {
  it('subscribes first, sends one path per call one at a time, and unsubscribes while still busy', async () => {
    storage.setItem(MODS_DIR_KEY, '/mods');
    await importPaths(['/a/latest.log', '/b/debug.log']);

    expect(bridge.log).toEqual([
      'discover',
      'listen',
      'analyze /a/latest.log /mods',
      'analyze /b/debug.log /mods',
      'unlisten',
    ]);
    expect(bridge.maxOutstanding).toBe(1);
    expect(bridge.busyAtUnlisten).toEqual([true]);
    expect(store.availableRuns.map((run) => run.source_file)).toEqual(['/a/latest.log', '/b/debug.log']);
    expect(store.currentRun?.source_file).toBe('/a/latest.log');
    expect([store.busy, store.progressValue, store.progressLabel, store.importDialogOpen]).toEqual([false, null, '', false]);
  });

  it('stops at the first failing path and keeps the runs of the import before', async () => {
    await importPaths(['/old/latest.log']);
    const previous = store.currentRun;

    bridge.failures.set('/b/x.log', '/b/x.log: No such file or directory');
    bridge.log = [];
    await importPaths(['/a/one.log', '/b/x.log', '/c/three.log']);

    expect(bridge.log.filter((entry) => entry.startsWith('analyze'))).toEqual([
      'analyze /a/one.log null',
      'analyze /b/x.log null',
    ]);
    expect(bridge.log.at(-1)).toBe('unlisten');
    expect(store.errorMessage).toBe('/b/x.log: No such file or directory');
    expect(store.currentRun).toBe(previous);
    expect(store.availableRuns).toEqual([previous]);
    expect([store.busy, store.progressValue, store.progressLabel]).toEqual([false, null, '']);
  });

  it('sends nothing when the progress subscription fails', async () => {
    bridge.listenFailure = new Error('event service refused');
    await importPaths(['/a/latest.log']);
    expect(bridge.log).toEqual(['discover', 'listen']);
    expect(store.errorMessage).toBe('event service refused');
    expect(store.busy).toBe(false);
  });

  it('labels progress in the language current at each event', async () => {
    const seen: string[] = [];
    bridge.onEvent = (payload) => {
      seen.push(`${store.progressValue} ${store.progressLabel}`);
      if (payload.phase === 'analyze') setLocale('de', null);
    };
    await importPaths(['C:\\Users\\x\\latest.log']);
    expect(seen).toEqual([
      '0.02 Reading log - latest.log',
      '0.35 Analyzing patterns - latest.log',
      '0.6 Fingerprinting - latest.log',
      '0.8 Befunde ableiten - latest.log',
      '0.95 Lauf speichern - latest.log',
      '1 Analyse abgeschlossen - latest.log',
    ]);
  });
});

describe('search for recent logs', () => {
  it('ticks only the newest debug.log and latest.log, with letter case', () => {
    const found = [
      candidate('latest.log', '/inst1/logs/latest.log'),
      candidate('Latest.log', '/inst0/logs/Latest.log'),
      candidate('latest.log', '/inst2/logs/latest.log'),
      candidate('2024-01-01-1.log.gz'),
      candidate('debug.log', '/inst2/logs/debug.log'),
      candidate('debug.log', '/inst3/logs/debug.log'),
    ];
    expect(preselectCandidates(found).map((c) => `${c.path} ${c.selected}`)).toEqual([
      '/inst1/logs/latest.log true',
      '/inst0/logs/Latest.log false',
      '/inst2/logs/latest.log false',
      '/home/u/.minecraft/logs/2024-01-01-1.log.gz false',
      '/inst2/logs/debug.log true',
      '/inst3/logs/debug.log false',
    ]);
  });

  it('runs one search at a time, also when the dialog is closed and opened again', async () => {
    bridge.holdDiscovery();
    bridge.discovered = [candidate('latest.log')];
    store.openImportDialog();
    expect([store.importDialogOpen, store.scanningLogs]).toEqual([true, true]);

    store.closeImportDialog();
    expect(store.importDialogOpen).toBe(false);
    store.openImportDialog();
    await store.rescanLogs();
    expect(bridge.log).toEqual(['discover']);

    bridge.releaseDiscovery();
    await settle();
    expect([store.scanningLogs, store.candidates.length, store.importDialogOpen]).toEqual([false, 1, true]);
  });

  it('shows a failed search in the error bar and leaves the list empty', async () => {
    bridge.discovered = [candidate('latest.log')];
    store.openImportDialog();
    await settle();
    bridge.discovered = new Error('walk failed');
    await store.rescanLogs();
    expect([store.errorMessage, store.candidates.length, store.scanningLogs]).toEqual(['walk failed', 0, false]);
  });

  it('clears the error when the dialog opens', async () => {
    bridge.discovered = new Error('walk failed');
    store.openImportDialog();
    await settle();
    store.openImportDialog();
    expect(store.errorMessage).toBeNull();
  });

  it('outside the native shell shows the fixed text and opens nothing', () => {
    bridge.isNativeShell = false;
    store.openImportDialog();
    expect([store.errorMessage, store.importDialogOpen, bridge.log]).toEqual([NATIVE_SHELL_UNAVAILABLE, false, []]);
  });
});

describe('dialog flows', () => {
  it('does not analyse when nothing is ticked', async () => {
    bridge.discovered = [candidate('other.log')];
    store.openImportDialog();
    await settle();
    await store.analyzeSelectedCandidates();
    expect([store.importDialogOpen, bridge.log]).toEqual([true, ['discover']]);
  });

  it('keeps the dialog and its ticks when the file dialog is cancelled', async () => {
    bridge.discovered = [candidate('latest.log'), candidate('debug.log')];
    store.openImportDialog();
    await settle();
    store.setCandidateSelected(1, false);
    bridge.pickedFiles = [];
    await store.browseAndAnalyze();
    expect(store.importDialogOpen).toBe(true);
    expect(store.candidates.map((c) => c.selected)).toEqual([true, false]);
    expect(bridge.log).toEqual(['discover', 'pick files']);
  });

  it('keeps the dialog open when the file dialog fails', async () => {
    store.openImportDialog();
    await settle();
    bridge.pickedFiles = new Error('portal gone');
    await store.browseAndAnalyze();
    expect([store.importDialogOpen, store.errorMessage]).toEqual([true, 'portal gone']);
  });

  it('analyses chosen files in dialog order with the stored mods folder', async () => {
    store.openImportDialog();
    await settle();
    storage.setItem(MODS_DIR_KEY, '/games/mods');
    bridge.pickedFiles = ['/z/crash.txt', '/a/latest.log'];
    await store.browseAndAnalyze();
    expect(store.importDialogOpen).toBe(false);
    expect(bridge.log.filter((entry) => entry.startsWith('analyze'))).toEqual([
      'analyze /z/crash.txt /games/mods',
      'analyze /a/latest.log /games/mods',
    ]);
    expect(store.currentRun?.source_file).toBe('/z/crash.txt');
  });

  it('cannot be closed while an analysis runs', async () => {
    bridge.pickedFiles = ['/a/latest.log'];
    let openAfterClose: boolean | null = null;
    bridge.onEvent = () => {
      if (openAfterClose != null) return;
      store.openImportDialog();
      store.closeImportDialog();
      openAfterClose = store.importDialogOpen;
    };
    await store.browseAndAnalyze();
    expect(openAfterClose).toBe(true);
    store.closeImportDialog();
    expect(store.importDialogOpen).toBe(false);
  });
});

describe('mods folder re-analysis', () => {
  it('stores the folder and analyses nothing before any import', async () => {
    bridge.pickedDir = '/games/mods';
    await store.chooseModsDirAndReanalyze();
    expect([storage.getItem(MODS_DIR_KEY), store.cachedModsDir(), bridge.log]).toEqual([
      '/games/mods',
      '/games/mods',
      ['pick dir'],
    ]);
  });

  it('re-sends the source files of the shown import, one per call, with the chosen folder', async () => {
    await importPaths(['/a/latest.log', '/b/debug.log']);
    const before = store.availableRuns.map((run) => run.run_id);
    bridge.log = [];
    bridge.pickedDir = '/games/mods';
    storage = memoryStorage({}, true); // a failing write still uses the chosen folder
    await store.chooseModsDirAndReanalyze();
    expect(bridge.log).toEqual([
      'pick dir',
      'listen',
      'analyze /a/latest.log /games/mods',
      'analyze /b/debug.log /games/mods',
      'unlisten',
    ]);
    expect(store.availableRuns.map((run) => run.run_id)).not.toEqual(before);
  });

  it('does nothing when the folder dialog is cancelled, and shows a failing dialog', async () => {
    bridge.pickedDir = null;
    await store.chooseModsDirAndReanalyze();
    expect([storage.getItem(MODS_DIR_KEY), store.errorMessage]).toEqual([null, null]);
    bridge.pickedDir = new Error('no folder portal');
    await store.chooseModsDirAndReanalyze();
    expect(store.errorMessage).toBe('no folder portal');
  });

  it('reads an unreadable storage as no stored folder', () => {
    storage = memoryStorage({ [MODS_DIR_KEY]: '/x' }, true);
    expect(store.cachedModsDir()).toBeNull();
  });
});

describe('baseName', () => {
  it.each([
    ['slashes', '/home/u/logs/latest.log', 'latest.log'],
    ['backslashes', 'C:\\Users\\u\\latest.log', 'latest.log'],
    ['mixed', 'C:\\a/b\\c.log', 'c.log'],
    ['bare name', 'latest.log', 'latest.log'],
    ['trailing separator', '/home/u/logs/', ''],
    ['empty', '', ''],
  ])('%s', (label, path, expected) => {
    expect(baseName(path), label).toBe(expected);
  });
});
