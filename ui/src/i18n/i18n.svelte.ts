// The page's texts and its language. The language is one reactive value for the whole page: anything
// rendered through `t`, `localize` or `formatDateTime` is drawn again when it changes.

import { DE, EN, type MessageKey, type MessageTable } from './messages';

export { DE, EN, type MessageKey } from './messages';

export type Locale = 'en' | 'de';

export const LOCALE_STORAGE_KEY = 'kvt.locale';

export const MESSAGES: Record<Locale, MessageTable> = { en: EN, de: DE };

export type MessageParams = Record<string, string | number>;

/** The web view's local storage, or null where reading it is refused. */
export function pageStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

/** Exactly "de" or "en" from storage; anything else, or no storage, starts in English. */
export function initialLocale(storage: Storage | null): Locale {
  let stored: string | null = null;
  try {
    stored = storage?.getItem(LOCALE_STORAGE_KEY) ?? null;
  } catch {
    stored = null;
  }
  return stored === 'de' ? 'de' : 'en';
}

let locale = $state<Locale>(initialLocale(pageStorage()));

export function currentLocale(): Locale {
  return locale;
}

/** Takes effect at once; a storage that refuses the write only means the choice is not remembered. */
export function setLocale(next: Locale, storage: Storage | null = pageStorage()): void {
  locale = next;
  try {
    storage?.setItem(LOCALE_STORAGE_KEY, next);
  } catch {
    // not remembered, still in effect
  }
}

/** Fills "{name}" placeholders literally; unknown placeholders stay, unused parameters are ignored. */
export function formatMessage(text: string, params?: MessageParams): string {
  if (params == null) return text;
  let result = text;
  for (const [name, value] of Object.entries(params)) {
    // split/join, not replace: a value such as "$&" must not be read as a replacement pattern.
    result = result.split(`{${name}}`).join(String(value));
  }
  return result;
}

export function t(key: MessageKey, params?: MessageParams): string {
  const text = (MESSAGES[locale] as Record<string, string>)[key] ?? (EN as Record<string, string>)[key] ?? key;
  return formatMessage(text, params);
}

/** The German text when the page is in German and it is not empty, else the English one. */
export function localize(en: string, de: string | null | undefined): string {
  return locale === 'de' && de != null && de !== '' ? de : en;
}

/** Local date and time of a Unix time in whole seconds, numeric style of the page's language. */
export function formatDateTime(seconds: number): string {
  try {
    const instant = new Date(seconds * 1000);
    if (Number.isNaN(instant.getTime())) return String(seconds);
    return instant.toLocaleString(locale === 'de' ? 'de-DE' : 'en-US');
  } catch {
    return String(seconds);
  }
}
