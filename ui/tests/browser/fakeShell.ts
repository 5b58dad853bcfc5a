// The one fake page-side shell that every browser test uses. It is installed with the same
// contract as the shell's injected interface (window.__NUVREL__, see src/bridge/shell.ts) before
// any page script runs. `installFakeShell` is serialised into the page, so it must not refer to
// anything outside its own body.

import type { NuvrelShell, OpenDialogOptions, ShellEvent, Unlisten } from '../../src/bridge/shell';
import type { LogCandidate, RunPayload } from '../../src/bridge/types';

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
}

export interface FakeControl {
  calls: { command: string; args: Record<string, unknown> }[];
  /** The options of every open dialog, files and folders, in order. */
  openDialogs: OpenDialogOptions[];
  step(): void;
  releaseDiscovery(): void;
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
    async saveDialog() {
      return null;
    },
    async messageDialog() {},
  };

  Object.defineProperty(window, '__NUVREL__', { value: Object.freeze(shell), writable: false });
  window.__fake = control;
}
