import { afterEach, describe, expect, it } from 'vitest';
import {
  DE,
  EN,
  formatDateTime,
  formatMessage,
  initialLocale,
  LOCALE_STORAGE_KEY,
  localize,
  setLocale,
  t,
  type MessageKey,
} from './i18n.svelte';
import { memoryStorage } from '../testing/memoryStorage';

afterEach(() => setLocale('en', null));

describe('initialLocale', () => {
  it.each([
    ['stored de', memoryStorage({ [LOCALE_STORAGE_KEY]: 'de' }), 'de'],
    ['stored en', memoryStorage({ [LOCALE_STORAGE_KEY]: 'en' }), 'en'],
    ['upper case DE is not a language', memoryStorage({ [LOCALE_STORAGE_KEY]: 'DE' }), 'en'],
    ['nothing stored', memoryStorage(), 'en'],
    ['no storage', null, 'en'],
    ['storage that throws', memoryStorage({ [LOCALE_STORAGE_KEY]: 'de' }, true), 'en'],
  ] as const)('%s', (label, storage, expected) => {
    expect(initialLocale(storage), label).toBe(expected);
  });
});

describe('setLocale', () => {
  it('stores the choice', () => {
    const storage = memoryStorage();
    setLocale('de', storage);
    expect(storage.getItem(LOCALE_STORAGE_KEY)).toBe('de');
    expect(t('tab.history')).toBe('Historie');
  });

  it('still switches when storage refuses the write', () => {
    setLocale('de', memoryStorage({}, true));
    expect(t('shell.status.idle')).toBe('Bereit');
  });
});

describe('t', () => {
  it.each([
    ['plain text', 'en', 'shell.import', undefined, 'Import logs'],
    ['german text', 'de', 'shell.import', undefined, 'Logs importieren'],
    ['number placeholder', 'en', 'import.analyzeSelected', { n: 3 }, 'Analyze selected (3)'],
    ['missing parameter keeps placeholder', 'de', 'import.analyzeSelected', undefined, 'Auswahl analysieren ({n})'],
    ['unused parameter ignored', 'en', 'shell.busy', { n: 1 }, 'Analyzing...'],
    ['replacement pattern inserted literally', 'en', 'import.modsCached', { path: "$& $' $1" }, "Mods folder: $& $' $1"],
    ['large number without grouping', 'de', 'import.analyzeSelected', { n: 1234567 }, 'Auswahl analysieren (1234567)'],
    ['unknown key is its own text', 'de', 'no.such.key', undefined, 'no.such.key'],
  ] as const)('%s', (label, locale, key, params, expected) => {
    setLocale(locale, null);
    expect(t(key as MessageKey, params), label).toBe(expected);
  });

  it('fills every occurrence of a placeholder', () => {
    expect(formatMessage('{a}-{a}-{b}', { a: 'x' })).toBe('x-x-{b}');
  });

  it('has a German text for every English key and no other', () => {
    expect(Object.keys(DE).sort()).toEqual(Object.keys(EN).sort());
  });
});

describe('localize', () => {
  it.each([
    ['english ignores german', 'en', 'Crash', 'Absturz', 'Crash'],
    ['german text shown', 'de', 'Crash', 'Absturz', 'Absturz'],
    ['german null falls back', 'de', 'Crash', null, 'Crash'],
    ['german empty falls back', 'de', 'Crash', '', 'Crash'],
  ] as const)('%s', (label, locale, en, de, expected) => {
    setLocale(locale, null);
    expect(localize(en, de), label).toBe(expected);
  });
});

describe('formatDateTime', () => {
  it('uses the numeric style of the language in the local zone', () => {
    const seconds = 1_700_000_000;
    const instant = new Date(seconds * 1000);
    expect(formatDateTime(seconds)).toBe(instant.toLocaleString('en-US'));
    setLocale('de', null);
    expect(formatDateTime(seconds)).toBe(instant.toLocaleString('de-DE'));
    expect(formatDateTime(seconds)).toMatch(/^\d{1,2}\.\d{1,2}\.2023, \d{2}:\d{2}:\d{2}$/);
  });

  it('shows the epoch as 1970 or the last day of 1969', () => {
    expect(formatDateTime(0)).toMatch(/^(1\/1\/1970|12\/31\/1969), /);
  });

  it('returns the number itself when the time cannot be shown', () => {
    expect(formatDateTime(Number.MAX_VALUE)).toBe(String(Number.MAX_VALUE));
  });
});
