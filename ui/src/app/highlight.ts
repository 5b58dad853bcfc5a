// Splits one log line into coloured tokens. Letters, digits and word characters are ASCII only:
// the pattern has the `i` flag but not `u`, so no non-ASCII character folds onto an ASCII letter.

export type TokenClass = 'plain' | 'string' | 'id' | 'num' | 'kw';

export interface Token {
  cls: TokenClass;
  text: string;
}

// Alternatives in priority order; at one position the first that matches wins, even when a later
// one would match more (error:1 is an id, a quoted string is one token whatever it holds).
// The id needs two to 32 characters before its colon (C: is no id) and no boundary in front, so a
// longer run of fitting characters yields an id that starts within its last 32.
// No alternative matches the empty text, so the scan always advances.
const STRING_SOURCE = String.raw`"(?:[^"\\]|\\.)*"`;
const WORD_SOURCES = [
  '[a-z][a-z0-9_-]{1,31}:[a-z0-9_./-]+',
  String.raw`[0-9]+(?:\.[0-9]+)?`,
  String.raw`\b(?:error|exception|failed|not found|unknown|missing|does not exist|invalid|cannot|couldn't|skipping|overwrite)\b`,
];

export const TOKEN_RE = new RegExp([STRING_SOURCE, ...WORD_SOURCES].map((source) => `(${source})`).join('|'), 'gi');

// The same pattern without the quoted string. Only a string can start at a double quote, and no string
// can start anywhere else, so the two searches never compete for one position. The string is found
// apart from the pattern: searched by the pattern, every unclosed quote would scan to the end of the
// line, which costs the square of the line's length on a long line full of escaped quotes.
const WORD_RE = new RegExp(WORD_SOURCES.map((source) => `(${source})`).join('|'), 'gi');

const WORD_CLASSES: TokenClass[] = ['id', 'num', 'kw'];

// What `.` leaves out: a backslash escapes any character but these.
const LINE_BREAKS = new Set(['\n', '\r', '\u2028', '\u2029']);

/**
 * For each position of the line, where a quoted string whose text starts there would close: the index of
 * its closing quote, or -1 when it never closes on this line. One pass from the end, so every quote of
 * the line is answered together in linear time.
 */
function closingQuotes(line: string): Int32Array {
  const close = new Int32Array(line.length + 1).fill(-1);
  for (let at = line.length - 1; at >= 0; at -= 1) {
    const char = line[at]!;
    if (char === '"') close[at] = at;
    else if (char !== '\\') close[at] = close[at + 1]!;
    else if (at + 1 < line.length && !LINE_BREAKS.has(line[at + 1]!)) close[at] = close[at + 2]!;
  }
  return close;
}

/** The tokens of `line` in order; their texts joined give back the line exactly. */
export function tokenizeLine(line: string): Token[] {
  return tokenizeHead(line, Infinity);
}

/**
 * The tokens of `line` as `tokenizeLine` gives them, up to the first token that reaches `limit`
 * characters; the rest of the line follows as one plain token. The texts still give back the line.
 * For a cell that shows only the head of a long line: the tokens it shows are exact, and the work
 * is bounded by the head, not by the line.
 */
export function tokenizeHead(line: string, limit: number): Token[] {
  const tokens: Token[] = [];
  const close = line.includes('"') ? closingQuotes(line) : null;
  const words = new RegExp(WORD_RE.source, WORD_RE.flags);
  // The next match of each kind at or after the scan position, kept until the scan passes it.
  let word: RegExpExecArray | null = null;
  let wordsDone = false;
  let quote = -1;
  let quotesDone = close == null;
  let plainStart = 0;
  while (plainStart < limit) {
    if (!wordsDone && (word == null || word.index < plainStart)) {
      words.lastIndex = plainStart;
      word = words.exec(line);
      wordsDone = word == null;
    }
    if (!quotesDone && quote < plainStart) {
      quote = line.indexOf('"', plainStart);
      while (quote >= 0 && close![quote + 1]! < 0) quote = line.indexOf('"', quote + 1);
      quotesDone = quote < 0;
    }
    const wordAt = wordsDone ? Infinity : word!.index;
    const quoteAt = quotesDone ? Infinity : quote;
    const at = Math.min(wordAt, quoteAt);
    if (at === Infinity || at >= limit) break;
    if (at > plainStart) tokens.push({ cls: 'plain', text: line.slice(plainStart, at) });
    let end: number;
    if (quoteAt < wordAt) {
      end = close![quote + 1]! + 1;
      tokens.push({ cls: 'string', text: line.slice(quote, end) });
    } else {
      const group = word!.findIndex((value, index) => index > 0 && value !== undefined);
      tokens.push({ cls: WORD_CLASSES[group - 1] ?? 'plain', text: word![0] });
      end = wordAt + word![0].length;
    }
    plainStart = end;
  }
  if (plainStart < line.length) tokens.push({ cls: 'plain', text: line.slice(plainStart) });
  return tokens;
}

/** The lines that a code block shows: the whole text as one, or split at every line feed. */
export function codeLines(text: string, multiline: boolean): string[] {
  return multiline ? text.split('\n') : [text];
}
