// A stand-in for the native side of the overview cards, the history tab and the update prompt: every call
// is logged with its arguments and answered from a script, or held until the test settles it.

import type { SaveDialogOptions, Unlisten } from '../bridge/shell';
import type {
  Comparison,
  PendingUpdateStartupDto,
  RedactionOptions,
  ReportDto,
  RunSummary,
  StoredRun,
  SubmissionCandidate,
  SubmitResult,
  UpdateManifestDto,
  UpdateProgressDto,
} from '../bridge/types';
import type { ContributionBridge } from '../core/contribution.svelte';
import type { HistoryBridge } from '../core/historyBrowser.svelte';
import type { ExportBridge } from '../core/reportExport.svelte';
import type { UpdateBridge } from '../core/updatePrompt.svelte';

export type Answer = { ok: unknown } | { fail: unknown };

interface Held {
  name: string;
  settle(answer: Answer): void;
}

export class ScriptedBridge implements ExportBridge, ContributionBridge, HistoryBridge, UpdateBridge {
  isNativeShell = true;
  /** Every call in order: the operation's name and its arguments. */
  calls: [string, ...unknown[]][] = [];
  /** Answers by operation name; an operation without one resolves to null. */
  answers = new Map<string, Answer>();
  #holding = new Set<string>();
  #held: Held[] = [];

  /** Calls of `name` wait until `release` settles them. */
  hold(name: string): void {
    this.#holding.add(name);
  }

  /** Settles the oldest held call of `name` (with its scripted answer unless one is given). */
  release(name: string, answer?: Answer): void {
    const index = this.#held.findIndex((held) => held.name === name);
    if (index < 0) throw new Error(`no held call of ${name}`);
    const [held] = this.#held.splice(index, 1);
    held!.settle(answer ?? this.answers.get(name) ?? { ok: null });
  }

  names(): string[] {
    return this.calls.map(([name]) => name);
  }

  #call<T>(name: string, ...args: unknown[]): Promise<T> {
    this.calls.push([name, ...args]);
    return new Promise<T>((resolve, reject) => {
      const settle = (answer: Answer) => ('fail' in answer ? reject(answer.fail) : resolve(answer.ok as T));
      if (this.#holding.has(name)) this.#held.push({ name, settle });
      else settle(this.answers.get(name) ?? { ok: null });
    });
  }

  buildReport(runId: number, options: RedactionOptions): Promise<ReportDto> {
    return this.#call('buildReport', runId, options);
  }
  writeTextFile(path: string, contents: string): Promise<void> {
    return this.#call('writeTextFile', path, contents);
  }
  saveDialog(options: SaveDialogOptions): Promise<string | null> {
    return this.#call('saveDialog', options);
  }
  copyText(text: string): Promise<void> {
    return this.#call('copyText', text);
  }
  submissionCandidates(runId: number, top?: number): Promise<SubmissionCandidate[]> {
    return this.#call('submissionCandidates', runId, top);
  }
  submitSignatures(candidates: SubmissionCandidate[]): Promise<SubmitResult> {
    return this.#call('submitSignatures', candidates);
  }
  loadHistory(): Promise<RunSummary[]> {
    return this.#call('loadHistory');
  }
  openStoredRun(runId: number): Promise<StoredRun | null> {
    return this.#call('openStoredRun', runId);
  }
  deleteRun(runId: number): Promise<boolean> {
    return this.#call('deleteRun', runId);
  }
  compareRuns(baseId: number, targetId: number): Promise<Comparison> {
    return this.#call('compareRuns', baseId, targetId);
  }
  confirmPendingKvtUpdate(): Promise<PendingUpdateStartupDto | null> {
    return this.#call('confirmPendingKvtUpdate');
  }
  checkForKvtUpdate(): Promise<UpdateManifestDto | null> {
    return this.#call('checkForKvtUpdate');
  }
  installKvtUpdate(version: string): Promise<void> {
    return this.#call('installKvtUpdate', version);
  }
  appVersion(): Promise<string> {
    return this.#call('appVersion');
  }

  /** The handlers of update progress subscriptions that are still registered. */
  progressHandlers = new Set<(payload: UpdateProgressDto) => void>();

  listenForKvtUpdateProgress(handler: (payload: UpdateProgressDto) => void): Promise<Unlisten> {
    return this.#call<null>('listenForKvtUpdateProgress').then(() => {
      this.progressHandlers.add(handler);
      return () => void this.progressHandlers.delete(handler);
    });
  }

  emitUpdateProgress(payload: UpdateProgressDto): void {
    for (const handler of this.progressHandlers) handler(payload);
  }
}
