// An in-memory stand-in for the native side of the analysis flows, with a log of what was asked.

import type { Unlisten } from '../bridge/shell';
import type { AnalysisResponse, LogCandidate, ProgressEventPayload, RunPayload } from '../bridge/types';
import type { AnalysisBridge } from '../core/analysisStore.svelte';

export function makeRun(path: string, runId = 1): RunPayload {
  return {
    run_id: runId,
    label: path.replaceAll('\\', '/').split('/').pop() ?? path,
    source_file: path,
    format: 'log4j-modern',
    loader: 'fabric',
    mc_version: '1.20.1',
    degraded: false,
    mods_scanned: false,
    templates_total: 0,
    templates: [],
    findings: [],
    mods: [],
    mods_warnings: [],
  };
}

export function candidate(name: string, path = `/home/u/.minecraft/logs/${name}`): LogCandidate {
  return { path, name, folder: path.slice(0, path.lastIndexOf('/')), modified_at: 1_700_000_000, size_bytes: 2048 };
}

const PHASES = [
  ['read', 0.02],
  ['analyze', 0.35],
  ['fingerprint', 0.6],
  ['findings', 0.8],
  ['save', 0.95],
  ['done', 1],
] as const;

export class FakeBridge implements AnalysisBridge {
  isNativeShell = true;
  /** What happened, in order: "listen", "unlisten", "analyze <path> <modsDir>", "discover", "pick files", "pick dir". */
  log: string[] = [];
  /** Per path: the error text to reject with; absent paths succeed. */
  failures = new Map<string, unknown>();
  listenFailure: unknown = null;
  discovered: LogCandidate[] | Error = [];
  pickedFiles: string[] | Error = [];
  pickedDir: string | null | Error = null;
  /** Called at every progress event, after the handler ran. */
  onEvent: (payload: ProgressEventPayload) => void = () => {};
  busyAtUnlisten: boolean[] = [];
  busyProbe: () => boolean = () => false;

  #handlers = new Set<(payload: ProgressEventPayload) => void>();
  #outstanding = 0;
  maxOutstanding = 0;
  #nextId = 100;
  #discoveryGate: Promise<void> | null = null;
  #releaseDiscovery: (() => void) | null = null;

  /** Makes the next searches wait until `releaseDiscovery` is called. */
  holdDiscovery(): void {
    this.#discoveryGate = new Promise((resolve) => (this.#releaseDiscovery = resolve));
  }

  releaseDiscovery(): void {
    this.#releaseDiscovery?.();
    this.#discoveryGate = null;
  }

  async onAnalysisProgress(handler: (payload: ProgressEventPayload) => void): Promise<Unlisten> {
    this.log.push('listen');
    await Promise.resolve();
    if (this.listenFailure != null) throw this.listenFailure;
    this.#handlers.add(handler);
    return () => {
      this.log.push('unlisten');
      this.busyAtUnlisten.push(this.busyProbe());
      this.#handlers.delete(handler);
    };
  }

  async analyzeLogs(paths: string[], modsDir: string | null): Promise<AnalysisResponse> {
    this.log.push(`analyze ${paths.join(',')} ${modsDir}`);
    this.#outstanding += 1;
    this.maxOutstanding = Math.max(this.maxOutstanding, this.#outstanding);
    try {
      const path = paths[0] ?? '';
      for (const [phase, value] of PHASES) {
        await Promise.resolve();
        const payload = { value, phase, file: path };
        for (const handler of this.#handlers) handler(payload);
        this.onEvent(payload);
        if (phase === 'read' && this.failures.has(path)) throw this.failures.get(path);
      }
      return { runs: paths.map((p) => makeRun(p, this.#nextId++)) };
    } finally {
      this.#outstanding -= 1;
    }
  }

  async discoverRecentLogs(): Promise<LogCandidate[]> {
    this.log.push('discover');
    if (this.#discoveryGate) await this.#discoveryGate;
    if (this.discovered instanceof Error) throw this.discovered;
    return this.discovered;
  }

  async pickLogFiles(): Promise<string[]> {
    this.log.push('pick files');
    if (this.pickedFiles instanceof Error) throw this.pickedFiles;
    return this.pickedFiles;
  }

  async pickModsDir(): Promise<string | null> {
    this.log.push('pick dir');
    if (this.pickedDir instanceof Error) throw this.pickedDir;
    return this.pickedDir;
  }
}
