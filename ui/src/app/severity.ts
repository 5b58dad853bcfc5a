// Maps finding severities and log levels onto the four pill kinds.

import type { MessageKey } from '../i18n/messages';
import type { FindingSeverity } from '../bridge/types';

export type Severity = 'fatal' | 'conflict' | 'heuristic' | 'ok';

/** The order of the severity legend. */
export const SEVERITIES: readonly Severity[] = ['fatal', 'conflict', 'heuristic', 'ok'];

export function severityPillClass(severity: Severity): string {
  return `kvt-pill-${severity}`;
}

function findingPillKind(severity: FindingSeverity): Severity {
  if (severity === 'unverified') return 'heuristic';
  return severity === 'fatal' ? 'fatal' : 'conflict';
}

export function findingSeverityPillClass(severity: FindingSeverity): string {
  return severityPillClass(findingPillKind(severity));
}

/** The text on a finding's pill in the overview and conflicts tabs. */
export function findingSeverityLabelKey(severity: FindingSeverity): MessageKey {
  return `sev.${findingPillKind(severity)}` as const;
}

export function findingLevelPillClass(level: string | null): string {
  switch (level) {
    case 'fatal':
      return severityPillClass('fatal');
    case 'error':
      return severityPillClass('conflict');
    case 'warn':
      return severityPillClass('heuristic');
    default:
      return severityPillClass('ok');
  }
}
