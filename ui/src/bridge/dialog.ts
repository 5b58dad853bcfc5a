// The page side of the dialog service, loaded separately on the first dialog call.

import { requireShell, type OpenDialogOptions, type SaveDialogOptions } from './shell';

export function open(options: OpenDialogOptions): Promise<string | string[] | null> {
  return requireShell().openDialog(options);
}

export function save(options: SaveDialogOptions): Promise<string | null> {
  return requireShell().saveDialog(options);
}
