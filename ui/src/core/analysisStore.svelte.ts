// The state that several screens share, and every flow that starts an analysis.
// The bridge and the storage are passed in, so tests drive the flows with fakes; the page uses the
// instance `analysisStore` at the end of this file. Components read the getters and call the flows;
// only the flows change the state.

import * as nativeAnalysis from '../bridge/nativeAnalysisClient';
import type { Unlisten } from '../bridge/shell';
import type { AnalysisResponse, LogCandidate, ProgressEventPayload, RunPayload } from '../bridge/types';
import { pageStorage, t } from '../i18n/i18n.svelte';
import type { MessageKey } from '../i18n/messages';
import { errorText } from './errorText';

export const MODS_DIR_KEY = 'kvt.mods.dir';

/** Shown, untranslated, when the import is asked for outside the desktop application. */
export const NATIVE_SHELL_UNAVAILABLE =
  'Native shell unavailable: open NUVREL Log Analyzer as the desktop application to import logs';

/** What the flows need of the native side. */
export interface AnalysisBridge {
  readonly isNativeShell: boolean;
  analyzeLogs(paths: string[], modsDir: string | null): Promise<AnalysisResponse>;
  discoverRecentLogs(): Promise<LogCandidate[]>;
  onAnalysisProgress(handler: (payload: ProgressEventPayload) => void): Promise<Unlisten>;
  pickLogFiles(): Promise<string[]>;
  pickModsDir(): Promise<string | null>;
}

export interface SelectableCandidate extends LogCandidate {
  selected: boolean;
}

const PHASE_KEYS = new Map<string, MessageKey>([
  ['read', 'progress.read'],
  ['analyze', 'progress.analyze'],
  ['fingerprint', 'progress.fingerprint'],
  ['findings', 'progress.findings'],
  ['save', 'progress.save'],
]);

/** File name of a path written with slashes or backslashes; a trailing separator gives "". */
export function baseName(path: string): string {
  const normalized = path.replaceAll('\\', '/');
  return normalized.slice(normalized.lastIndexOf('/') + 1);
}

/** Ticks the first "debug.log" and the first "latest.log" (exact letter case) of a newest-first list. */
export function preselectCandidates(found: LogCandidate[]): SelectableCandidate[] {
  const taken = new Set<string>();
  return found.map((candidate) => {
    const wanted = (candidate.name === 'debug.log' || candidate.name === 'latest.log') && !taken.has(candidate.name);
    if (wanted) taken.add(candidate.name);
    return { ...candidate, selected: wanted };
  });
}

export class AnalysisStore {
  #bridge: AnalysisBridge;
  #storage: () => Storage | null;

  #currentRun = $state.raw<RunPayload | null>(null);
  #availableRuns = $state.raw<RunPayload[]>([]);
  #busy = $state(false);
  #errorMessage = $state<string | null>(null);
  #progressValue = $state<number | null>(null);
  #progressLabel = $state('');
  #importDialogOpen = $state(false);
  #candidates = $state<SelectableCandidate[]>([]);
  #scanningLogs = $state(false);

  /** The update prompt's status line; this store never writes it. */
  updateStatus = $state<string | null>(null);

  constructor(bridge: AnalysisBridge, storage: () => Storage | null = pageStorage) {
    this.#bridge = bridge;
    this.#storage = storage;
  }

  get currentRun(): RunPayload | null {
    return this.#currentRun;
  }
  get availableRuns(): RunPayload[] {
    return this.#availableRuns;
  }
  get busy(): boolean {
    return this.#busy;
  }
  get errorMessage(): string | null {
    return this.#errorMessage;
  }
  get progressValue(): number | null {
    return this.#progressValue;
  }
  get progressLabel(): string {
    return this.#progressLabel;
  }
  get importDialogOpen(): boolean {
    return this.#importDialogOpen;
  }
  get candidates(): SelectableCandidate[] {
    return this.#candidates;
  }
  get scanningLogs(): boolean {
    return this.#scanningLogs;
  }

  /** The dialog's check boxes write the tick of the candidate at `index`. */
  setCandidateSelected(index: number, selected: boolean): void {
    const candidate = this.#candidates[index];
    if (candidate) candidate.selected = selected;
  }

  clearError(): void {
    this.#errorMessage = null;
  }

  cachedModsDir(): string | null {
    return this.#storedModsDir();
  }

  openImportDialog(): void {
    this.#errorMessage = null;
    if (!this.#bridge.isNativeShell) {
      this.#errorMessage = NATIVE_SHELL_UNAVAILABLE;
      return;
    }
    this.#importDialogOpen = true;
    void this.rescanLogs();
  }

  async rescanLogs(): Promise<void> {
    // One search at a time: reopening the dialog during a search waits for the same one.
    if (this.#scanningLogs) return;
    this.#scanningLogs = true;
    this.#candidates = [];
    try {
      this.#candidates = preselectCandidates(await this.#bridge.discoverRecentLogs());
    } catch (failure) {
      this.#errorMessage = errorText(failure);
    } finally {
      this.#scanningLogs = false;
    }
  }

  closeImportDialog(): void {
    if (this.#busy) return;
    this.#importDialogOpen = false;
  }

  async analyzeSelectedCandidates(): Promise<void> {
    const paths = this.#candidates.filter((candidate) => candidate.selected).map((candidate) => candidate.path);
    if (paths.length === 0 || this.#busy) return;
    this.#importDialogOpen = false;
    await this.#runBatch(paths, this.#storedModsDir());
  }

  async browseAndAnalyze(): Promise<void> {
    if (this.#busy) return;
    let paths: string[];
    try {
      paths = await this.#bridge.pickLogFiles();
    } catch (failure) {
      this.#errorMessage = errorText(failure);
      return;
    }
    if (paths.length === 0) return;
    this.#importDialogOpen = false;
    await this.#runBatch(paths, this.#storedModsDir());
  }

  async chooseModsDirAndReanalyze(): Promise<void> {
    if (this.#busy) return;
    this.#errorMessage = null;
    let modsDir: string | null;
    try {
      modsDir = await this.#bridge.pickModsDir();
    } catch (failure) {
      // A failing folder dialog is shown like any other failure rather than swallowed.
      this.#errorMessage = errorText(failure);
      return;
    }
    if (modsDir == null) return;
    this.#saveModsDir(modsDir);
    const paths = this.#availableRuns.map((run) => run.source_file);
    if (paths.length === 0) return;
    await this.#runBatch(paths, modsDir);
  }

  async #runBatch(paths: string[], modsDir: string | null): Promise<void> {
    try {
      await this.#analyzePathList(paths, modsDir);
    } catch (failure) {
      this.#errorMessage = errorText(failure);
    }
  }

  /** One batch: one `analyze_logs` call per path, strictly one after another. */
  async #analyzePathList(paths: string[], modsDir: string | null): Promise<void> {
    this.#busy = true;
    let unlisten: Unlisten | null = null;
    try {
      // Subscribed before the first call, so no event of the first file is lost.
      unlisten = await this.#bridge.onAnalysisProgress((payload) => this.#onProgress(payload));
      const runs: RunPayload[] = [];
      for (const path of paths) {
        const response = await this.#bridge.analyzeLogs([path], modsDir);
        runs.push(...response.runs);
      }
      this.#availableRuns = runs;
      this.#currentRun = runs[0] ?? null;
    } finally {
      // Unsubscribed before `busy` clears, so a late event cannot bring back a finished batch.
      if (unlisten != null) {
        try {
          unlisten();
        } catch {
          // the batch is over either way
        }
      }
      this.#busy = false;
      this.#progressValue = null;
      this.#progressLabel = '';
    }
  }

  #onProgress(payload: ProgressEventPayload): void {
    this.#progressValue = payload.value;
    // Made in the language of this moment; a language switch shows at the next event.
    const phase = t(PHASE_KEYS.get(payload.phase) ?? 'progress.done');
    this.#progressLabel = `${phase} - ${baseName(payload.file)}`;
  }

  #storedModsDir(): string | null {
    try {
      return this.#storage()?.getItem(MODS_DIR_KEY) ?? null;
    } catch {
      return null;
    }
  }

  #saveModsDir(path: string): void {
    try {
      this.#storage()?.setItem(MODS_DIR_KEY, path);
    } catch {
      // not remembered; the chosen folder is still used below
    }
  }
}

export const analysisStore = new AnalysisStore(nativeAnalysis);
