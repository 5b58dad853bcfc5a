// The history tab's state: the stored runs, the base and target choice, the open stored run and the
// comparison, each loaded through the history commands. A new instance is made each time the tab is shown.

import * as nativeAnalysis from '../bridge/nativeAnalysisClient';
import type { Comparison, RunSummary, StoredRun } from '../bridge/types';
import { errorText } from './errorText';

export interface HistoryBridge {
  loadHistory(): Promise<RunSummary[]>;
  openStoredRun(runId: number): Promise<StoredRun | null>;
  deleteRun(runId: number): Promise<boolean>;
  compareRuns(baseId: number, targetId: number): Promise<Comparison>;
}

export const nativeHistoryBridge: HistoryBridge = nativeAnalysis;

/** A changed count: '3 → 10 (+7)', '10 → 4 (-6)'; the arrow is U+2192. */
export function deltaText(base: number, target: number): string {
  const change = target - base;
  return `${base} \u2192 ${target} (${change >= 0 ? '+' : ''}${change})`;
}

export class HistoryBrowser {
  #bridge: HistoryBridge;
  #runs = $state.raw<RunSummary[]>([]);
  #baseId = $state<number | null>(null);
  #targetId = $state<number | null>(null);
  #stored = $state.raw<StoredRun | null>(null);
  #comparison = $state.raw<Comparison | null>(null);
  #busy = $state(false);
  #error = $state<string | null>(null);

  constructor(bridge: HistoryBridge = nativeHistoryBridge) {
    this.#bridge = bridge;
  }

  get runs(): RunSummary[] {
    return this.#runs;
  }
  get baseId(): number | null {
    return this.#baseId;
  }
  get targetId(): number | null {
    return this.#targetId;
  }
  get stored(): StoredRun | null {
    return this.#stored;
  }
  get comparison(): Comparison | null {
    return this.#comparison;
  }
  get busy(): boolean {
    return this.#busy;
  }
  get error(): string | null {
    return this.#error;
  }
  get canCompare(): boolean {
    return this.#baseId != null && this.#targetId != null && this.#baseId !== this.#targetId;
  }

  /** Loads the list; neither marks the tab busy nor clears an earlier error. */
  async refresh(): Promise<void> {
    try {
      this.#runs = await this.#bridge.loadHistory();
    } catch (failure) {
      this.#error = errorText(failure);
    }
  }

  /** Toggles the base; a run chosen as target moves over. */
  selectBase(runId: number): void {
    if (this.#baseId === runId) {
      this.#baseId = null;
      return;
    }
    this.#baseId = runId;
    if (this.#targetId === runId) this.#targetId = null;
  }

  /** Toggles the target; a run chosen as base moves over. */
  selectTarget(runId: number): void {
    if (this.#targetId === runId) {
      this.#targetId = null;
      return;
    }
    this.#targetId = runId;
    if (this.#baseId === runId) this.#baseId = null;
  }

  closeDetail(): void {
    this.#stored = null;
  }

  async openRun(runId: number): Promise<void> {
    await this.#exclusive(async () => {
      // A run that is no longer stored shows neither card.
      this.#stored = await this.#bridge.openStoredRun(runId);
      this.#comparison = null;
    });
  }

  async removeRun(runId: number): Promise<void> {
    await this.#exclusive(async () => {
      await this.#bridge.deleteRun(runId);
      // Nothing that names the deleted run stays: its choice, its detail, a comparison with it.
      if (this.#baseId === runId) this.#baseId = null;
      if (this.#targetId === runId) this.#targetId = null;
      if (this.#stored?.summary.id === runId) this.#stored = null;
      const comparison = this.#comparison;
      if (comparison != null && (comparison.base.id === runId || comparison.target.id === runId)) {
        this.#comparison = null;
      }
      await this.refresh();
    });
  }

  async runComparison(): Promise<void> {
    const baseId = this.#baseId;
    const targetId = this.#targetId;
    if (!this.canCompare || baseId == null || targetId == null) return;
    await this.#exclusive(async () => {
      this.#stored = null;
      this.#comparison = await this.#bridge.compareRuns(baseId, targetId);
    });
  }

  /** Open, delete and compare: one at a time, each clearing the error first and showing its failure. */
  async #exclusive(action: () => Promise<void>): Promise<void> {
    if (this.#busy) return;
    this.#busy = true;
    this.#error = null;
    try {
      await action();
    } catch (failure) {
      this.#error = errorText(failure);
    } finally {
      this.#busy = false;
    }
  }
}
