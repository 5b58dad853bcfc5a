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
export const TOKEN_RE =
  /("(?:[^"\\]|\\.)*")|([a-z][a-z0-9_-]{1,31}:[a-z0-9_./-]+)|([0-9]+(?:\.[0-9]+)?)|(\b(?:error|exception|failed|not found|unknown|missing|does not exist|invalid|cannot|couldn't|skipping|overwrite)\b)/gi;

const GROUP_CLASSES: TokenClass[] = ['string', 'id', 'num', 'kw'];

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
  const re = new RegExp(TOKEN_RE.source, TOKEN_RE.flags);
  let plainStart = 0;
  while (plainStart < limit) {
    const match = re.exec(line);
    if (match == null || match.index >= limit) break;
    if (match.index > plainStart) tokens.push({ cls: 'plain', text: line.slice(plainStart, match.index) });
    const group = match.findIndex((value, index) => index > 0 && value !== undefined);
    tokens.push({ cls: GROUP_CLASSES[group - 1] ?? 'plain', text: match[0] });
    plainStart = match.index + match[0].length;
  }
  if (plainStart < line.length) tokens.push({ cls: 'plain', text: line.slice(plainStart) });
  return tokens;
}

/** The lines that a code block shows: the whole text as one, or split at every line feed. */
export function codeLines(text: string, multiline: boolean): string[] {
  return multiline ? text.split('\n') : [text];
}
