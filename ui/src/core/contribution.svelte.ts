// The template contribution card of the overview: a preview of the candidates the native side picked from
// the stored run, and sending exactly those records when the user presses the send button.
//
// Like the export card, its state belongs to one run: a preview, result or error of a run that is no
// longer current is never shown, so the send button only ever sends candidates of the run on screen.

import * as nativeAnalysis from '../bridge/nativeAnalysisClient';
import type { RunPayload, SubmissionCandidate, SubmitResult } from '../bridge/types';
import { errorText } from './errorText';
import { RunScoped } from './runScoped.svelte';

export interface ContributionBridge {
  readonly isNativeShell: boolean;
  submissionCandidates(runId: number, top?: number): Promise<SubmissionCandidate[]>;
  submitSignatures(candidates: SubmissionCandidate[]): Promise<SubmitResult>;
}

export const nativeContributionBridge: ContributionBridge = nativeAnalysis;

/** How many candidates a preview asks for. */
export const PREVIEW_TOP = 10;

interface Shown {
  preview: SubmissionCandidate[] | null;
  result: SubmitResult | null;
  error: string | null;
}

const NOTHING: Shown = { preview: null, result: null, error: null };

export class Contribution {
  #bridge: ContributionBridge;
  #shown: RunScoped<Shown>;
  #busy = $state(false);

  constructor(currentRun: () => RunPayload | null, bridge: ContributionBridge = nativeContributionBridge) {
    this.#shown = new RunScoped(() => currentRun()?.run_id ?? null, NOTHING);
    this.#bridge = bridge;
  }

  get available(): boolean {
    return this.#bridge.isNativeShell;
  }
  /** The candidates as the preview returned them, or null; an empty list is a preview too. */
  get submissionPreview(): SubmissionCandidate[] | null {
    return this.#shown.value.preview;
  }
  get submissionResult(): SubmitResult | null {
    return this.#shown.value.result;
  }
  get submissionError(): string | null {
    return this.#shown.value.error;
  }
  get submissionBusy(): boolean {
    return this.#busy;
  }

  async previewSubmission(): Promise<void> {
    const runId = this.#shown.runId;
    if (runId == null || this.#busy) return;
    this.#busy = true;
    const start = { ...this.#shown.value, error: null };
    const ticket = this.#shown.set(start);
    try {
      const preview = await this.#bridge.submissionCandidates(runId, PREVIEW_TOP);
      this.#shown.land(ticket, { preview, result: null, error: null });
    } catch (failure) {
      this.#shown.land(ticket, { ...start, error: errorText(failure) });
    } finally {
      this.#busy = false;
    }
  }

  async sendSubmission(): Promise<void> {
    const { preview } = this.#shown.value;
    if (preview == null || preview.length === 0 || this.#busy) return;
    this.#busy = true;
    const start = { ...this.#shown.value, error: null };
    const ticket = this.#shown.set(start);
    try {
      // The previewed records themselves, unchanged: what was shown is what is sent.
      const result = await this.#bridge.submitSignatures(preview);
      this.#shown.land(ticket, { preview: null, result, error: null });
    } catch (failure) {
      this.#shown.land(ticket, { ...start, error: errorText(failure) });
    } finally {
      this.#busy = false;
    }
  }
}
