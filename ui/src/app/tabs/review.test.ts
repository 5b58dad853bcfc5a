import { afterEach, describe, expect, it } from 'vitest';
import type { FindingDto } from '../../bridge/types';
import { finding } from '../../testing/records';
import { localize, setLocale } from '../../i18n/i18n.svelte';
import { buildReviewGroups, conflictFindings, orderedReasons, severitySortRank, sourceOf } from './review';

// As the review tab names its general steps.
const localTitle = (item: FindingDto) => localize(item.title_en, item.title_de);

afterEach(() => setLocale('en', null));

/** The plan as text: per step its name, fatal mark, events and the ids of its reasons in shown order. */
function plan(findings: FindingDto[]) {
  return buildReviewGroups(findings, localTitle).map((group) => ({
    step: `${group.isMod ? 'mod' : 'general'} ${group.target}${group.hasFatal ? ' (fatal)' : ''} ${group.totalEvents}`,
    reasons: orderedReasons(group.items).map((item) => item.id),
  }));
}

describe('sourceOf', () => {
  it.each([
    ['rule finding with a mod', finding({ id: 'rule:x', severity: 'conflict', title_en: 'x', attributed_mod: 'create' }), { key: 'mod:create', target: 'create', isMod: true }],
    ['rule finding without a mod', finding({ id: 'rule:x', severity: 'conflict', title_en: 'x' }), null],
    ['rule finding with an empty mod', finding({ id: 'rule:x', severity: 'fatal', title_en: 'x', attributed_mod: '' }), null],
    ['error cluster', finding({ id: 'heuristic:error-cluster:sodium', severity: 'unverified', title_en: 'x', attributed_mod: 'sodium' }), { key: 'mod:sodium', target: 'sodium', isMod: true }],
    ['namespace cluster', finding({ id: 'heuristic:namespace-cluster:create', severity: 'unverified', title_en: 'x', attributed_mod: 'create' }), { key: 'mod:create', target: 'create', isMod: true }],
    ['namespace cluster without a mod', finding({ id: 'heuristic:namespace-cluster:ae2', severity: 'unverified', title_en: 'x' }), { key: 'mod:ae2', target: 'ae2', isMod: true }],
    ['the attributed mod wins over the namespace', finding({ id: 'heuristic:namespace-cluster:ae2', severity: 'unverified', title_en: 'x', attributed_mod: 'other' }), { key: 'mod:other', target: 'other', isMod: true }],
    ['mixed transformers', finding({ id: 'heuristic:mixed-transformers:net.minecraft.X', severity: 'unverified', title_en: 'x' }), null],
    ['crash', finding({ id: 'confirmed:crash', severity: 'fatal', title_en: 'x' }), null],
    ['an id that only resembles the prefix', finding({ id: 'rule:heuristic:namespace-cluster:ae2', severity: 'conflict', title_en: 'x' }), null],
  ])('%s', (label, item, expected) => {
    expect(sourceOf(item), label).toEqual(expected);
  });
});

describe('review plan', () => {
  it('joins a mod finding and the namespace hint of the same mod into one step, confirmed reason first', () => {
    const findings = [
      finding({ id: 'rule:create-mixin', severity: 'conflict', title_en: 'Mixin clash', attributed_mod: 'create', event_count: 12 }),
      finding({ id: 'heuristic:namespace-cluster:create', severity: 'unverified', title_en: 'Namespace recurs', event_count: 7 }),
    ];
    expect(plan(findings)).toEqual([{ step: 'mod create 19', reasons: ['rule:create-mixin', 'heuristic:namespace-cluster:create'] }]);
  });

  it('orders steps: fatal first, then more events, then the name in locale order, then creation order', () => {
    const findings = [
      finding({ id: 'confirmed:crash', severity: 'fatal', title_en: 'The game crashed', event_count: 1 }),
      finding({ id: 'rule:a', severity: 'conflict', title_en: 'a', attributed_mod: 'zeta', event_count: 40 }),
      finding({ id: 'rule:b', severity: 'conflict', title_en: 'b', attributed_mod: 'Banana', event_count: 5 }),
      finding({ id: 'heuristic:error-cluster:apple', severity: 'unverified', title_en: 'c', attributed_mod: 'apple', event_count: 5 }),
      // Two general steps equal in all three keys keep the order in which they were created.
      finding({ id: 'rule:same-2', severity: 'unverified', title_en: 'Same title', event_count: 2 }),
      finding({ id: 'rule:same-1', severity: 'unverified', title_en: 'Same title', event_count: 2 }),
      finding({ id: 'rule:fatal-in-mod', severity: 'fatal', title_en: 'd', attributed_mod: 'zeta', event_count: 1 }),
    ];
    expect(plan(findings).map((step) => step.step)).toEqual([
      'mod zeta (fatal) 41',
      'general The game crashed (fatal) 1',
      'mod apple 5',
      'mod Banana 5',
      'general Same title 2',
      'general Same title 2',
    ]);
    const groups = buildReviewGroups(findings, localTitle);
    expect(groups.slice(4).map((group) => group.key)).toEqual(['general:rule:same-2', 'general:rule:same-1']);
    expect(groups[0]!.items.map((item) => item.id)).toEqual(['rule:a', 'rule:fatal-in-mod']);
  });

  it('names general steps by the localized title, and reorders by it', () => {
    const findings = [
      finding({ id: 'rule:one', severity: 'conflict', title_en: 'Alpha', title_de: 'Zulu', event_count: 3 }),
      finding({ id: 'rule:two', severity: 'conflict', title_en: 'Beta', title_de: '', event_count: 3 }),
    ];
    expect(plan(findings).map((step) => step.step)).toEqual(['general Alpha 3', 'general Beta 3']);
    setLocale('de', null);
    // An empty German title falls back to the English one.
    expect(plan(findings).map((step) => step.step)).toEqual(['general Beta 3', 'general Zulu 3']);
  });

  it('has no steps without findings', () => {
    expect(buildReviewGroups([], localTitle)).toEqual([]);
  });
});

describe('reasons of a step', () => {
  it('go fatal, conflict, then the rest, keeping the order added within each', () => {
    const items = [
      finding({ id: 'u1', severity: 'unverified', title_en: 'x' }),
      finding({ id: 'c1', severity: 'conflict', title_en: 'x' }),
      finding({ id: 'f1', severity: 'fatal', title_en: 'x' }),
      finding({ id: 'u2', severity: 'unverified', title_en: 'x' }),
      finding({ id: 'c2', severity: 'conflict', title_en: 'x' }),
    ];
    expect(orderedReasons(items).map((item) => item.id)).toEqual(['f1', 'c1', 'c2', 'u1', 'u2']);
    expect(items.map((item) => item.id), 'the step keeps its own order').toEqual(['u1', 'c1', 'f1', 'u2', 'c2']);
  });

  it.each([
    ['fatal', 0],
    ['conflict', 1],
    ['unverified', 2],
    ['anything else', 2],
  ])('rank of %s is %i', (severity, rank) => {
    expect(severitySortRank(severity)).toBe(rank);
  });
});

describe('conflictFindings', () => {
  it('keeps every finding that is not fatal, in the delivered order', () => {
    const findings = [
      finding({ id: 'f', severity: 'fatal', title_en: 'x' }),
      finding({ id: 'c', severity: 'conflict', title_en: 'x' }),
      finding({ id: 'u', severity: 'unverified', title_en: 'x' }),
    ];
    expect(conflictFindings(findings).map((item) => item.id)).toEqual(['c', 'u']);
    expect(conflictFindings(findings.slice(0, 1))).toEqual([]);
  });
});
