// Typed wrappers of the update commands, the version query and the update progress event.

import { invokeCommand, listenToEvent } from './nativeAnalysisClient';
import type { Unlisten } from './shell';
import type { PendingUpdateStartupDto, UpdateManifestDto, UpdateProgressDto } from './types';

export function checkForKvtUpdate(): Promise<UpdateManifestDto | null> {
  return invokeCommand('check_for_update');
}

/** A successful install ends the application; the call then never settles on the page. */
export async function installKvtUpdate(version: string): Promise<void> {
  await invokeCommand('download_and_install_update', { expectedVersion: version });
}

/** Confirms a start that completes an update; on an ordinary start it makes one call and yields null. */
export async function confirmPendingKvtUpdate(): Promise<PendingUpdateStartupDto | null> {
  const pending = await invokeCommand<PendingUpdateStartupDto | null>('pending_update_startup');
  if (pending != null) await invokeCommand('confirm_update_startup', { sessionId: pending.sessionId });
  return pending;
}

export function appVersion(): Promise<string> {
  return invokeCommand('app_version');
}

export function listenForKvtUpdateProgress(handler: (payload: UpdateProgressDto) => void): Promise<Unlisten> {
  return listenToEvent('kvt-update-progress', handler);
}
