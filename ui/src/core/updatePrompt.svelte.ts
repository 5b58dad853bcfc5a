// The update prompt's state: a check of the release channel on request, the offered update, its install
// with the progress the native side reports, and the confirmation of a start that completes an update.
// Nothing here contacts the channel unless the user asks: the start only confirms and subscribes.

import * as nativeUpdate from '../bridge/nativeUpdateClient';
import { isNativeShell } from '../bridge/shell';
import type { Unlisten } from '../bridge/shell';
import type { PendingUpdateStartupDto, UpdateManifestDto, UpdateProgressDto } from '../bridge/types';
import { t } from '../i18n/i18n.svelte';
import { errorText } from './errorText';

/** What the prompt needs of the native side. */
export interface UpdateBridge {
  readonly isNativeShell: boolean;
  confirmPendingKvtUpdate(): Promise<PendingUpdateStartupDto | null>;
  listenForKvtUpdateProgress(handler: (payload: UpdateProgressDto) => void): Promise<Unlisten>;
  checkForKvtUpdate(): Promise<UpdateManifestDto | null>;
  installKvtUpdate(version: string): Promise<void>;
  appVersion(): Promise<string>;
}

export const nativeUpdateBridge: UpdateBridge = { ...nativeUpdate, isNativeShell };

/** Where the shared status line goes (the status bar shows it when no analysis progress is shown). */
export interface StatusLine {
  updateStatus: string | null;
}

export type PromptState = 'idle' | 'checking' | 'available' | 'installing';

/** The install progress of one event, or null when the event says nothing (a total of 0). */
export function progressPercentOf(received: number, total: number): number | null {
  if (!(total > 0)) return null;
  // Multiplying first keeps exact halves exact: 25 of 200 is 12.5, shown as 13.
  return Math.min(100, Math.floor((received * 100) / total + 0.5));
}

export class UpdatePromptState {
  #bridge: UpdateBridge;
  #status: StatusLine;
  #state = $state<PromptState>('idle');
  #manifest = $state.raw<UpdateManifestDto | null>(null);
  #progressPercent = $state(0);
  #errorMessage = $state<string | null>(null);
  #updatedNotice = $state<string | null>(null);
  #unlisten: Unlisten | null = null;
  #started = false;
  #stopped = false;

  constructor(status: StatusLine, bridge: UpdateBridge = nativeUpdateBridge) {
    this.#status = status;
    this.#bridge = bridge;
  }

  get state(): PromptState {
    return this.#state;
  }
  get manifest(): UpdateManifestDto | null {
    return this.#manifest;
  }
  get progressPercent(): number {
    return this.#progressPercent;
  }
  get errorMessage(): string | null {
    return this.#errorMessage;
  }
  get updatedNotice(): string | null {
    return this.#updatedNotice;
  }
  get busy(): boolean {
    return this.#state === 'checking' || this.#state === 'installing';
  }

  /** When first shown: confirm a start that completes an update, then follow the install progress. */
  async start(): Promise<void> {
    if (this.#started || !this.#bridge.isNativeShell) return;
    this.#started = true;
    try {
      // The record comes only after a successful confirmation; any failure leaves the updater to roll back.
      const pending = await this.#bridge.confirmPendingKvtUpdate();
      if (pending != null && !this.#stopped) this.#updatedNotice = pending.targetVersion;
    } catch {
      // ignored: no notice, no error
    }
    if (this.#stopped) return;
    try {
      const unlisten = await this.#bridge.listenForKvtUpdateProgress((event) => this.#onProgress(event));
      // Gone while the subscription was being made: drop it at once.
      if (this.#stopped) unlisten();
      else this.#unlisten = unlisten;
    } catch {
      // Without the subscription the bar only stays at 0; the install itself is unaffected.
    }
  }

  /** When the component goes away. */
  stop(): void {
    this.#stopped = true;
    this.#unlisten?.();
    this.#unlisten = null;
  }

  async check(): Promise<void> {
    if (this.busy) return;
    this.#errorMessage = null;
    this.#state = 'checking';
    try {
      const manifest = await this.#bridge.checkForKvtUpdate();
      this.#manifest = manifest;
      if (manifest != null) {
        this.#state = 'available';
        this.#status.updateStatus = null;
        return;
      }
      const version = await this.#bridge.appVersion();
      // Still "checking" until the version is known, so no second check can overtake this one.
      this.#state = 'idle';
      // Finished text in the language of this moment, as the status line keeps it.
      this.#status.updateStatus = t('update.upToDate', { version });
    } catch (failure) {
      this.#state = 'idle';
      this.#errorMessage = errorText(failure);
      this.#status.updateStatus = null;
    }
  }

  async install(): Promise<void> {
    const manifest = this.#manifest;
    // Not while a re-check runs either: its answer would replace the offer under a running install.
    if (manifest == null || this.busy) return;
    this.#state = 'installing';
    this.#progressPercent = 0;
    try {
      // On success the native side ends the application; nothing is left to do here.
      await this.#bridge.installKvtUpdate(manifest.version);
    } catch (failure) {
      this.#state = 'available';
      this.#errorMessage = errorText(failure);
    }
  }

  dismiss(): void {
    if (this.busy) return;
    this.#manifest = null;
    this.#state = 'idle';
    this.#errorMessage = null;
  }

  closeNotice(): void {
    this.#updatedNotice = null;
  }

  #onProgress(event: UpdateProgressDto): void {
    const percent = progressPercentOf(event.received, event.total);
    if (percent != null) this.#progressPercent = percent;
  }
}
