// The fixed parts of the window frame: its tabs, its language buttons and the status line rule.

import type { Locale } from '../i18n/i18n.svelte';
import type { MessageKey } from '../i18n/messages';

export type TabId = 'overview' | 'frequent' | 'conflicts' | 'mods' | 'review' | 'history';

export const TABS: readonly { id: TabId; labelKey: MessageKey }[] = [
  { id: 'overview', labelKey: 'tab.overview' },
  { id: 'frequent', labelKey: 'tab.frequent' },
  { id: 'conflicts', labelKey: 'tab.conflicts' },
  { id: 'mods', labelKey: 'tab.mods' },
  { id: 'review', labelKey: 'review.heading' },
  { id: 'history', labelKey: 'tab.history' },
];

export const LOCALES: readonly { id: Locale; label: string }[] = [
  { id: 'en', label: 'EN' },
  { id: 'de', label: 'DE' },
];

export interface StatusInputs {
  busy: boolean;
  progressValue: number | null;
  updateStatus: string | null;
  hasRun: boolean;
}

/** What the left of the status bar shows, first that applies: progress, update line, state text. */
export type StatusLeft =
  | { kind: 'progress'; value: number }
  | { kind: 'text'; text: string }
  | { kind: 'key'; key: MessageKey };

export function statusLeft(inputs: StatusInputs): StatusLeft {
  if (inputs.busy && inputs.progressValue != null) return { kind: 'progress', value: inputs.progressValue };
  if (inputs.updateStatus != null && inputs.updateStatus !== '') return { kind: 'text', text: inputs.updateStatus };
  if (inputs.busy) return { kind: 'key', key: 'shell.busy' };
  return { kind: 'key', key: inputs.hasRun ? 'shell.status.run' : 'shell.status.idle' };
}
