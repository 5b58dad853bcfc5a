// The cells of the mods table that are worked out rather than shown as they come.

import type { Loader, ModInfoDto, RunPayload } from '../../bridge/types';

/** The display name, or the id when the mod has none (namespace rows never have one). */
export function modName(mod: ModInfoDto): string {
  return mod.display ?? mod.id;
}

export interface LoaderCell {
  text: string;
  /** The mod has no loader of its own: the run's loader, or the dash, is shown muted. */
  inherited: boolean;
}

export function loaderCell(mod: ModInfoDto, runLoader: Loader | null): LoaderCell {
  if (mod.loader != null) return { text: mod.loader, inherited: false };
  return { text: runLoader ?? '-', inherited: true };
}

/** The notice offering a mods folder: only for a shown run that was analysed without one. */
export function needsModsFolder(run: RunPayload | null): boolean {
  return run != null && !run.mods_scanned;
}
