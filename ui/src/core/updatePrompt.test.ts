import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setLocale } from '../i18n/i18n.svelte';
import { memoryStorage } from '../testing/memoryStorage';
import { updateManifest as manifest } from '../testing/records';
import { ScriptedBridge } from '../testing/scriptedBridge';
import { progressPercentOf, UpdatePromptState, type StatusLine } from './updatePrompt.svelte';

let bridge: ScriptedBridge;
let status: StatusLine;
let prompt: UpdatePromptState;

beforeEach(() => {
  bridge = new ScriptedBridge();
  bridge.answers.set('appVersion', { ok: '0.1.2' });
  status = { updateStatus: null };
  prompt = new UpdatePromptState(status, bridge);
});

afterEach(() => setLocale('en', memoryStorage()));

const shown = () => ({
  state: prompt.state,
  version: prompt.manifest?.version ?? null,
  error: prompt.errorMessage,
  status: status.updateStatus,
});

describe('install progress', () => {
  it.each([
    [0, 200, 0],
    [25, 200, 13],
    [57, 200, 29],
    [1, 3, 33],
    [2, 3, 67],
    [200, 200, 100],
    [300, 200, 100],
    [5, 0, null],
  ])('%i of %i is %s', (received, total, percent) => {
    expect(progressPercentOf(received, total)).toBe(percent);
  });
});

describe('start', () => {
  it('on an ordinary start confirms nothing, contacts no channel and follows the progress', async () => {
    await prompt.start();
    await prompt.start();
    expect(bridge.names()).toEqual(['confirmPendingKvtUpdate', 'listenForKvtUpdateProgress']);
    expect(prompt.updatedNotice).toBeNull();
    bridge.emitUpdateProgress({ phase: 'downloading', received: 50, total: 200, message: 'Downloading update' });
    expect(prompt.progressPercent).toBe(25);
    bridge.emitUpdateProgress({ phase: 'downloading', received: 60, total: 0, message: 'Downloading update' });
    expect(prompt.progressPercent).toBe(25);

    prompt.stop();
    expect(bridge.progressHandlers.size).toBe(0);
  });

  it('shows the notice after a confirmed update, and nothing when the confirmation fails', async () => {
    bridge.answers.set('confirmPendingKvtUpdate', { ok: { sessionId: '4242-1765000000000', targetVersion: '0.2.0' } });
    await prompt.start();
    expect(prompt.updatedNotice).toBe('0.2.0');
    prompt.closeNotice();
    expect(prompt.updatedNotice).toBeNull();

    const failing = new ScriptedBridge();
    failing.answers.set('confirmPendingKvtUpdate', { fail: 'Update startup identity does not match this build' });
    const other = new UpdatePromptState(status, failing);
    await other.start();
    expect([other.updatedNotice, other.errorMessage]).toEqual([null, null]);
    expect(failing.names()).toEqual(['confirmPendingKvtUpdate', 'listenForKvtUpdateProgress']);
  });

  it('does nothing outside the desktop application, and drops a subscription that arrives after it went away', async () => {
    bridge.isNativeShell = false;
    await prompt.start();
    expect(bridge.calls).toEqual([]);

    const late = new ScriptedBridge();
    late.hold('listenForKvtUpdateProgress');
    const gone = new UpdatePromptState(status, late);
    const starting = gone.start();
    await Promise.resolve();
    await Promise.resolve();
    gone.stop();
    late.release('listenForKvtUpdateProgress');
    await starting;
    expect(late.progressHandlers.size).toBe(0);
  });
});

describe('check', () => {
  it('offers a newer version, reports up to date in the language of the moment, and removes the offer', async () => {
    bridge.answers.set('checkForKvtUpdate', { ok: manifest('0.2.0', 'Fixes') });
    status.updateStatus = 'Up to date (v0.1.2)';
    await prompt.check();
    expect(shown()).toEqual({ state: 'available', version: '0.2.0', error: null, status: null });

    setLocale('de', memoryStorage());
    bridge.answers.set('checkForKvtUpdate', { ok: null });
    await prompt.check();
    expect(shown()).toEqual({ state: 'idle', version: null, error: null, status: 'Aktuell (v0.1.2)' });
    setLocale('en', memoryStorage());
    expect(status.updateStatus).toBe('Aktuell (v0.1.2)');
  });

  it('keeps an earlier offer when a re-check fails, and runs one check at a time', async () => {
    bridge.answers.set('checkForKvtUpdate', { ok: manifest('0.2.0') });
    await prompt.check();
    status.updateStatus = 'stale';
    bridge.answers.set('checkForKvtUpdate', { fail: 'Cannot fetch update manifest: Could not resolve host' });
    bridge.hold('checkForKvtUpdate');
    const checking = prompt.check();
    expect(prompt.state).toBe('checking');
    // A second check, an install or a dismiss while it runs change nothing.
    await prompt.check();
    await prompt.install();
    prompt.dismiss();
    bridge.release('checkForKvtUpdate');
    await checking;
    expect(bridge.names().filter((name) => name !== 'appVersion')).toEqual(['checkForKvtUpdate', 'checkForKvtUpdate']);
    expect(shown()).toEqual({
      state: 'idle',
      version: '0.2.0',
      error: 'Cannot fetch update manifest: Could not resolve host',
      status: null,
    });
  });

  it('shows a failure of the version query like a failed check', async () => {
    bridge.answers.set('checkForKvtUpdate', { ok: null });
    bridge.answers.set('appVersion', { fail: new Error('version unavailable') });
    await prompt.check();
    expect(shown()).toEqual({ state: 'idle', version: null, error: 'version unavailable', status: null });
  });
});

describe('install and dismiss', () => {
  beforeEach(async () => {
    bridge.answers.set('checkForKvtUpdate', { ok: manifest('0.2.0') });
    await prompt.start();
    await prompt.check();
  });

  it('installs the offered version with progress from 0; a failure brings the buttons back with its text', async () => {
    bridge.emitUpdateProgress({ phase: 'downloading', received: 200, total: 200, message: 'Downloading update' });
    bridge.hold('installKvtUpdate');
    const installing = prompt.install();
    expect([prompt.state, prompt.progressPercent]).toEqual(['installing', 0]);
    bridge.emitUpdateProgress({ phase: 'downloading', received: 25, total: 200, message: 'Downloading update' });
    expect(prompt.progressPercent).toBe(13);
    bridge.release('installKvtUpdate', { fail: 'Update package hash mismatch' });
    await installing;
    expect(shown()).toEqual({ state: 'available', version: '0.2.0', error: 'Update package hash mismatch', status: null });
    expect(bridge.calls.find(([name]) => name === 'installKvtUpdate')).toEqual(['installKvtUpdate', '0.2.0']);

    // A second attempt keeps the earlier error until it ends; success leaves the prompt installing.
    bridge.hold('installKvtUpdate');
    const again = prompt.install();
    expect([prompt.state, prompt.errorMessage]).toEqual(['installing', 'Update package hash mismatch']);
    bridge.release('installKvtUpdate', { ok: null });
    await again;
    expect(prompt.state).toBe('installing');
  });

  it('dismisses the offer and the error but keeps the status line', async () => {
    bridge.answers.set('installKvtUpdate', { fail: 'The update channel changed; check again before installing' });
    await prompt.install();
    status.updateStatus = 'Up to date (v0.1.2)';
    prompt.dismiss();
    expect(shown()).toEqual({ state: 'idle', version: null, error: null, status: 'Up to date (v0.1.2)' });
    await prompt.install();
    expect(bridge.names().filter((name) => name === 'installKvtUpdate')).toHaveLength(1);
  });
});
