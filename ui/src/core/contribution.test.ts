import { beforeEach, describe, expect, it } from 'vitest';
import type { RunPayload, SubmissionCandidate, SubmitResult } from '../bridge/types';
import { makeRun } from '../testing/fakeAnalysisBridge';
import { ScriptedBridge } from '../testing/scriptedBridge';
import { Contribution, PREVIEW_TOP } from './contribution.svelte';

function candidate(hash: string, count: number): SubmissionCandidate {
  return {
    schema: 'zarn.log-signature.v1',
    template_hash: hash.padEnd(16, '0'),
    template: `Failed to load <n> textures from ${hash}`,
    level: 'error',
    source_format: 'log4j-modern',
    loader: 'fabric',
    mc_version: null,
    count,
  };
}

const TEN = Array.from({ length: 10 }, (_, i) => candidate(`c${i}`, 100 - i));
const RESULT: SubmitResult = {
  sent: 8,
  rejected: [
    { template_hash: 'c8'.padEnd(16, '0'), status: 400, reason: 'template too generic' },
    { template_hash: 'c9'.padEnd(16, '0'), status: 0, reason: 'invalid candidate' },
  ],
};

let bridge: ScriptedBridge;
let run: RunPayload | null;
let card: Contribution;

beforeEach(() => {
  bridge = new ScriptedBridge();
  bridge.answers.set('submissionCandidates', { ok: TEN });
  bridge.answers.set('submitSignatures', { ok: RESULT });
  run = makeRun('/logs/latest.log', 7);
  card = new Contribution(() => run, bridge);
});

const state = () => ({ preview: card.submissionPreview, result: card.submissionResult, error: card.submissionError, busy: card.submissionBusy });

describe('contribution', () => {
  it('previews the top 10 of the current run and sends exactly the previewed records', async () => {
    await card.previewSubmission();
    expect(bridge.calls).toEqual([['submissionCandidates', 7, PREVIEW_TOP]]);
    expect(PREVIEW_TOP).toBe(10);
    expect(card.submissionPreview).toBe(TEN);

    await card.sendSubmission();
    expect(bridge.calls[1]?.[1]).toBe(TEN);
    expect(state()).toEqual({ preview: null, result: RESULT, error: null, busy: false });

    // Nothing to send without a preview; a new preview hides the result.
    await card.sendSubmission();
    await card.previewSubmission();
    expect(bridge.names()).toEqual(['submissionCandidates', 'submitSignatures', 'submissionCandidates']);
    expect(state()).toEqual({ preview: TEN, result: null, error: null, busy: false });
  });

  it('sends nothing for an empty preview', async () => {
    bridge.answers.set('submissionCandidates', { ok: [] });
    await card.previewSubmission();
    await card.sendSubmission();
    expect(card.submissionPreview).toEqual([]);
    expect(bridge.names()).toEqual(['submissionCandidates']);
  });

  it.each([
    ['a failed preview keeps the earlier preview', 'submissionCandidates', 'database is locked'],
    ['a failed send keeps the preview for another try', 'submitSignatures', 'http client: out of memory'],
  ])('%s', async (label, failing, text) => {
    await card.previewSubmission();
    bridge.answers.set(failing, { fail: text });
    await (failing === 'submitSignatures' ? card.sendSubmission() : card.previewSubmission());
    expect(state(), label).toEqual({ preview: TEN, result: null, error: text, busy: false });

    // The next action clears the error.
    bridge.answers.set(failing, { ok: failing === 'submitSignatures' ? RESULT : TEN });
    await card.previewSubmission();
    expect(card.submissionError, label).toBeNull();
  });

  it('is busy during a preview or a send, and one runs at a time', async () => {
    bridge.hold('submissionCandidates');
    const pending = card.previewSubmission();
    expect(card.submissionBusy).toBe(true);
    await card.previewSubmission();
    bridge.release('submissionCandidates');
    await pending;
    expect(bridge.names()).toEqual(['submissionCandidates']);
    expect(card.submissionBusy).toBe(false);
  });

  it('drops what belongs to a run that is no longer current, pending answers included', async () => {
    await card.previewSubmission();
    run = makeRun('/logs/debug.log', 8);
    expect(state()).toEqual({ preview: null, result: null, error: null, busy: false });
    await card.sendSubmission();
    expect(bridge.names()).toEqual(['submissionCandidates']);

    bridge.hold('submissionCandidates');
    const pending = card.previewSubmission();
    run = makeRun('/logs/crash.txt', 9);
    bridge.release('submissionCandidates');
    await pending;
    expect(card.submissionPreview).toBeNull();
  });
});
