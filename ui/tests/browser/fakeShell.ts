// The one fake page-side shell that every browser test uses. It is installed with the same
// contract as the shell's injected interface (window.__NUVREL__, see src/bridge/shell.ts) before
// any page script runs. `installFakeShell` is serialised into the page, so it must not refer to
// anything outside its own body.

import type { NuvrelShell, OpenDialogOptions, SaveDialogOptions, ShellEvent, Unlisten } from '../../src/bridge/shell';
import type {
  Comparison,
  LogCandidate,
  PendingUpdateStartupDto,
  ReportDto,
  RunPayload,
  RunSummary,
  StoredRun,
  SubmissionCandidate,
  SubmitResult,
  UpdateManifestDto,
} from '../../src/bridge/types';

export interface FakeScenario {
  /** The answer of the recent-log search. */
  candidates: LogCandidate[];
  /** The search waits for `__fake.releaseDiscovery()`. */
  holdDiscovery?: boolean;
  /** The search fails with this text. */
  discoveryError?: string;
  /** Runs by path; a path without one gets a minimal run. */
  runs: Record<string, RunPayload>;
  /** Error texts by path: analysing that path fails after its first progress event. */
  failures?: Record<string, string>;
  /** Each progress event, and the answer after the last, waits for one `__fake.step()`. */
  stepProgress?: boolean;
  /** The answer of the open dialog for files. */
  pickFiles?: string[] | null;
  /** The answer of the folder dialog (null: cancelled, the default). */
  pickModsDir?: string | null;
  /** The folder dialog itself fails with this text. */
  modsDirError?: string;
  /** Runs by path for calls that name a mods folder; a path without one falls back to `runs`. */
  scannedRuns?: Record<string, RunPayload>;

  // Report export, contribution and history commands.
  /** The answer of `build_report`. */
  report?: ReportDto;
  /** The answer of the save dialog; absent or null: cancelled. */
  savePath?: string | null;
  /** The answer of `submission_candidates`. */
  submissionCandidates?: SubmissionCandidate[];
  /** The answer of `submit_signatures`. */
  submitResult?: SubmitResult;
  /** The stored runs, newest first; `delete_run_cmd` removes from it. */
  history?: RunSummary[];
  /** `stored_run` answers by run id; a deleted or unknown id gives null. */
  storedRuns?: Record<string, StoredRun>;
  /** `compare_runs` answers by "baseId-targetId". */
  comparisons?: Record<string, Comparison>;

  // Update commands.
  /** The answer of `pending_update_startup`: this start completes an update (absent: an ordinary start). */
  pendingUpdate?: PendingUpdateStartupDto | null;
  /** The answer of `check_for_update` (absent: nothing newer). */
  updateManifest?: UpdateManifestDto | null;

  /** These commands fail with the text given. */
  errors?: Record<string, string>;
  /** Answers of these commands wait for `__fake.release(command)`. */
  hold?: string[];
}

export interface FakeControl {
  calls: { command: string; args: Record<string, unknown> }[];
  /** The options of every open dialog, files and folders, in order. */
  openDialogs: OpenDialogOptions[];
  step(): void;
  releaseDiscovery(): void;
  /** The scenario in play; a test may change it between steps. */
  scenario: FakeScenario;
  saveDialogs: SaveDialogOptions[];
  /** Lets the oldest held answer of `command` go. */
  release(command: string): void;
  /** Sends a native event to the page's listeners. */
  emit(event: string, payload: unknown): void;
}

declare global {
  interface Window {
    __fake?: FakeControl;
  }
}

export function installFakeShell(scenario: FakeScenario): void {
  const listeners = new Map<string, Set<(event: ShellEvent) => void>>();
  let credits = 0;
  const waiters: (() => void)[] = [];
  let releaseDiscovery: () => void = () => {};
  const discoveryGate = scenario.holdDiscovery
    ? new Promise<void>((resolve) => (releaseDiscovery = resolve))
    : Promise.resolve();

  const gate = (): Promise<void> => {
    if (!scenario.stepProgress) return new Promise((resolve) => setTimeout(resolve, 5));
    if (credits > 0) {
      credits -= 1;
      return Promise.resolve();
    }
    return new Promise((resolve) => waiters.push(resolve));
  };

  const emit = (event: string, payload: unknown) => {
    for (const handler of listeners.get(event) ?? []) handler({ event, payload });
  };

  const control: FakeControl = {
    calls: [],
    openDialogs: [],
    step() {
      const waiter = waiters.shift();
      if (waiter) waiter();
      else credits += 1;
    },
    releaseDiscovery: () => releaseDiscovery(),
    scenario,
    saveDialogs: [],
    release(command) {
      const index = held.findIndex((entry) => entry.command === command);
      if (index >= 0) held.splice(index, 1)[0]!.go();
    },
    emit,
  };

  // The answers of the export, contribution and history commands: held or failing as the scenario says.
  const held: { command: string; go: () => void }[] = [];
  const answer = async <T>(command: string, value: () => T): Promise<T> => {
    if (scenario.hold?.includes(command)) await new Promise<void>((go) => held.push({ command, go }));
    else await new Promise((resolve) => setTimeout(resolve, 5));
    const failure = scenario.errors?.[command];
    if (failure != null) throw failure;
    return value();
  };

  const minimalRun = (path: string, runId: number): RunPayload => ({
    run_id: runId,
    label: path.split('/').pop() ?? path,
    source_file: path,
    format: 'generic',
    loader: null,
    mc_version: null,
    degraded: true,
    mods_scanned: false,
    templates_total: 0,
    templates: [],
    findings: [],
    mods: [],
    mods_warnings: [],
  });

  let nextRunId = 1;
  const commands: Record<string, (args: Record<string, unknown>) => Promise<unknown>> = {
    async discover_recent_logs_cmd() {
      await discoveryGate;
      if (scenario.discoveryError != null) throw scenario.discoveryError;
      return scenario.candidates;
    },
    async analyze_logs(args) {
      const path = (args.paths as string[])[0] ?? '';
      const phases: [string, number][] = [
        ['read', 0.02],
        ['analyze', 0.35],
        ['fingerprint', 0.6],
        ['findings', 0.8],
        ['save', 0.95],
        ['done', 1],
      ];
      for (const [phase, value] of phases) {
        await gate();
        emit('kvt://progress', { value, phase, file: path });
        const failure = scenario.failures?.[path];
        if (failure != null) throw failure;
      }
      await gate();
      const scanned = args.modsDir != null ? scenario.scannedRuns?.[path] : undefined;
      return { runs: [scanned ?? scenario.runs[path] ?? minimalRun(path, nextRunId++)] };
    },
    async app_version() {
      return '0.1.2';
    },
    build_report: () => answer('build_report', () => scenario.report ?? { markdown: '', counts: [] }),
    write_text_file: () => answer('write_text_file', () => null),
    submission_candidates: () => answer('submission_candidates', () => scenario.submissionCandidates ?? []),
    submit_signatures: () => answer('submit_signatures', () => scenario.submitResult ?? { sent: 0, rejected: [] }),
    history: () => answer('history', () => scenario.history ?? []),
    stored_run: (args) => answer('stored_run', () => scenario.storedRuns?.[String(args.runId)] ?? null),
    compare_runs: (args) =>
      answer('compare_runs', () => {
        const found = scenario.comparisons?.[`${args.baseId}-${args.targetId}`];
        if (found == null) throw `base run ${args.baseId} not found`;
        return found;
      }),
    pending_update_startup: () => answer('pending_update_startup', () => scenario.pendingUpdate ?? null),
    confirm_update_startup: () => answer('confirm_update_startup', () => null),
    check_for_update: () => answer('check_for_update', () => scenario.updateManifest ?? null),
    // A successful install ends the application; here the answer only arrives.
    download_and_install_update: () => answer('download_and_install_update', () => null),
    delete_run_cmd: (args) =>
      answer('delete_run_cmd', () => {
        const before = scenario.history?.length ?? 0;
        scenario.history = scenario.history?.filter((run) => run.id !== args.runId);
        delete scenario.storedRuns?.[String(args.runId)];
        return (scenario.history?.length ?? 0) < before;
      }),
  };

  const shell: NuvrelShell = {
    async invoke(command, args) {
      control.calls.push({ command, args });
      const handler = commands[command];
      if (handler == null) throw `unknown command: ${command}`;
      return handler(args);
    },
    async listen(event, handler): Promise<Unlisten> {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return () => void set.delete(handler);
    },
    async openDialog(options) {
      control.openDialogs.push(options);
      if (!options.directory) return scenario.pickFiles ?? null;
      if (scenario.modsDirError != null) throw scenario.modsDirError;
      return scenario.pickModsDir ?? null;
    },
    async saveDialog(options) {
      control.saveDialogs.push(options);
      return scenario.savePath ?? null;
    },
    async messageDialog() {},
  };

  Object.defineProperty(window, '__NUVREL__', { value: Object.freeze(shell), writable: false });
  window.__fake = control;
}
