// The findings as the conflicts tab lists them and as the review tab plans them: one step per mod or
// namespace that findings point to, one step per finding that points to none, most urgent first.

import type { FindingDto } from '../../bridge/types';

/** What a finding points to: a mod id, or the namespace of a namespace-cluster hint. */
export interface FindingSource {
  key: string;
  target: string;
  isMod: boolean;
}

export interface ReviewGroup {
  /** "mod:" and a mod id or namespace, or "general:" and a finding id. */
  key: string;
  /** The mod id or namespace, or the localized title of the group's first finding. */
  target: string;
  isMod: boolean;
  hasFatal: boolean;
  totalEvents: number;
  /** In the order the run delivered them. */
  items: FindingDto[];
}

const NAMESPACE_CLUSTER = 'heuristic:namespace-cluster:';

/** The conflicts tab: every finding that is not fatal, in the delivered order. */
export function conflictFindings(findings: readonly FindingDto[]): FindingDto[] {
  return findings.filter((finding) => finding.severity !== 'fatal');
}

/** The attributed mod, else the namespace of a namespace-cluster id, else none. */
export function sourceOf(finding: FindingDto): FindingSource | null {
  if (finding.attributed_mod != null && finding.attributed_mod !== '') {
    return { key: `mod:${finding.attributed_mod}`, target: finding.attributed_mod, isMod: true };
  }
  if (finding.id.startsWith(NAMESPACE_CLUSTER)) {
    const namespace = finding.id.slice(NAMESPACE_CLUSTER.length);
    return { key: `mod:${namespace}`, target: namespace, isMod: true };
  }
  return null;
}

export function severitySortRank(severity: string): number {
  if (severity === 'fatal') return 0;
  return severity === 'conflict' ? 1 : 2;
}

// The web view's default-locale collation, made once: 'apple' sorts before 'Banana'.
const defaultCollator = new Intl.Collator();

/**
 * Urgency order of the steps: a group with a fatal finding first, then more events first, then the
 * target in locale-aware collation. The sort is stable, so groups equal in all three keep creation order.
 */
export function compareGroups(
  a: ReviewGroup,
  b: ReviewGroup,
  collate: (x: string, y: string) => number = defaultCollator.compare,
): number {
  if (a.hasFatal !== b.hasFatal) return a.hasFatal ? -1 : 1;
  if (a.totalEvents !== b.totalEvents) return b.totalEvents - a.totalEvents;
  return collate(a.target, b.target);
}

/**
 * The steps of the plan, sorted. `title` gives a finding's localized title, which names a step
 * without a mod; `collate` compares step names.
 */
export function buildReviewGroups(
  findings: readonly FindingDto[],
  title: (finding: FindingDto) => string,
  collate?: (x: string, y: string) => number,
): ReviewGroup[] {
  const groups = new Map<string, ReviewGroup>();
  for (const finding of findings) {
    const source = sourceOf(finding);
    const key = source?.key ?? `general:${finding.id}`;
    let group = groups.get(key);
    if (group == null) {
      group = {
        key,
        target: source?.target ?? title(finding),
        isMod: source != null,
        hasFatal: false,
        totalEvents: 0,
        items: [],
      };
      groups.set(key, group);
    }
    group.items.push(finding);
    group.totalEvents += finding.event_count;
    if (finding.severity === 'fatal') group.hasFatal = true;
  }
  // A Map iterates in insertion order, which is the creation order the stable sort keeps for ties.
  return [...groups.values()].sort((a, b) => compareGroups(a, b, collate));
}

/** The reasons of one step: fatal, then conflict, then the rest; ties keep the order added. */
export function orderedReasons(items: readonly FindingDto[]): FindingDto[] {
  return [...items].sort((a, b) => severitySortRank(a.severity) - severitySortRank(b.severity));
}
