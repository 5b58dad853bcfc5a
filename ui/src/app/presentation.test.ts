import { describe, expect, it } from 'vitest';
import { formatSize, roundedPercent } from './format';
import { statusLeft } from './layout';
import { findingLevelPillClass, findingSeverityLabelKey, findingSeverityPillClass, severityPillClass } from './severity';

describe('formatSize', () => {
  it.each([
    ['one MiB', 1_048_576, '1.0 MB'],
    ['one byte short of a MiB', 1_048_575, '1024 KB'],
    ['small file is at least 1 KB', 300, '1 KB'],
    ['one and a half MiB', 1_572_864, '1.5 MB'],
    ['half a tenth rounds up', 1_310_720, '1.3 MB'],
    ['half a KiB rounds up', 1536, '2 KB'],
    ['just under half a KiB rounds down', 1535, '1 KB'],
    ['large file', 5 * 1024 ** 3, '5120.0 MB'],
  ])('%s', (label, bytes, expected) => {
    expect(formatSize(bytes), label).toBe(expected);
  });
});

describe('roundedPercent', () => {
  it.each([
    [0.02, 2],
    [0.35, 35],
    [0.6, 60],
    [0.8, 80],
    [0.95, 95],
    [1, 100],
    [0.125, 13],
    [0.999, 100],
  ])('%f gives %i', (value, expected) => {
    expect(roundedPercent(value), String(value)).toBe(expected);
  });
});

describe('pill classes', () => {
  it.each([
    ['legend ok', severityPillClass('ok'), 'kvt-pill-ok'],
    ['finding fatal', findingSeverityPillClass('fatal'), 'kvt-pill-fatal'],
    ['finding conflict', findingSeverityPillClass('conflict'), 'kvt-pill-conflict'],
    ['finding unverified', findingSeverityPillClass('unverified'), 'kvt-pill-heuristic'],
    ['finding unverified text', findingSeverityLabelKey('unverified'), 'sev.heuristic'],
    ['finding fatal text', findingSeverityLabelKey('fatal'), 'sev.fatal'],
    ['finding conflict text', findingSeverityLabelKey('conflict'), 'sev.conflict'],
    ['level fatal', findingLevelPillClass('fatal'), 'kvt-pill-fatal'],
    ['level error', findingLevelPillClass('error'), 'kvt-pill-conflict'],
    ['level warn', findingLevelPillClass('warn'), 'kvt-pill-heuristic'],
    ['level trace', findingLevelPillClass('trace'), 'kvt-pill-ok'],
    ['level null', findingLevelPillClass(null), 'kvt-pill-ok'],
    ['level unknown text', findingLevelPillClass('ERROR'), 'kvt-pill-ok'],
  ])('%s', (label, actual, expected) => {
    expect(actual, label).toBe(expected);
  });
});

describe('statusLeft', () => {
  it.each([
    ['progress wins over update line', { busy: true, progressValue: 0.35, updateStatus: 'Up to date', hasRun: true }, { kind: 'progress', value: 0.35 }],
    ['update line before first event', { busy: true, progressValue: null, updateStatus: 'Up to date', hasRun: false }, { kind: 'text', text: 'Up to date' }],
    ['busy before first event', { busy: true, progressValue: null, updateStatus: null, hasRun: true }, { kind: 'key', key: 'shell.busy' }],
    ['empty update line ignored', { busy: false, progressValue: null, updateStatus: '', hasRun: true }, { kind: 'key', key: 'shell.status.run' }],
    ['stale progress outside a batch', { busy: false, progressValue: 0.5, updateStatus: null, hasRun: false }, { kind: 'key', key: 'shell.status.idle' }],
  ] as const)('%s', (label, inputs, expected) => {
    expect(statusLeft(inputs), label).toEqual(expected);
  });
});
