import { describe, expect, it } from 'vitest';
import { codeLines, TOKEN_RE, tokenizeHead, tokenizeLine, type Token } from './highlight';

const show = (tokens: Token[]) => tokens.map((token) => `${token.cls}:${token.text}`);
const letters40 = 'abcdefghijklmnopqrstuvwxyzabcdefghijklmn';

// [label, line, expected tokens as "class:text"]
const CASES: [string, string, string[]][] = [
  ['namespaced id', 'minecraft:stone', ['id:minecraft:stone']],
  ['shortest id', 'ab:c', ['id:ab:c']],
  ['one letter before colon', 'x:y', ['plain:x:y']],
  ['drive letter', 'C:\\Users\\x', ['plain:C:\\Users\\x']],
  ['clock', '12:34:56', ['num:12', 'plain::', 'num:34', 'plain::', 'num:56']],
  ['keyword before colon and blank', 'Error: see log', ['kw:Error', 'plain:: see log']],
  ['id wins over keyword', 'error:1', ['id:error:1']],
  ['plural is no keyword', 'errors', ['plain:errors']],
  ['underscore joins words', 'error_code', ['plain:error_code']],
  ['keyword inside a word', 'NullPointerException', ['plain:NullPointerException']],
  ['hyphen ends a keyword', 'error-prone', ['kw:error', 'plain:-prone']],
  ['bracketed level', '[ERROR]', ['plain:[', 'kw:ERROR', 'plain:]']],
  ['phrase keyword', 'does not exist', ['kw:does not exist']],
  ['two blanks break a phrase', 'does  not exist', ['plain:does  not exist']],
  ['typographic apostrophe', 'couldn\u2019t load', ['plain:couldn\u2019t load']],
  ['ascii apostrophe', "couldn't load", ["kw:couldn't", 'plain: load']],
  ['escaped quote inside string', 'say "a \\"b\\" error" now', ['plain:say ', 'str:"a \\"b\\" error"', 'plain: now']],
  ['unclosed quote', 'an "unclosed error', ['plain:an "unclosed ', 'kw:error']],
  ['version digits', 'mc1.20.1', ['plain:mc', 'num:1.20', 'plain:.', 'num:1']],
  ['hex is not special', '0x1F', ['num:0', 'plain:x', 'num:1', 'plain:F']],
  ['number then id', '123abc:foo', ['num:123', 'id:abc:foo']],
  ['long run before colon', `${letters40}:x`, [`plain:${letters40.slice(0, 8)}`, `id:${letters40.slice(8)}:x`]],
  ['url scheme', 'file:///C:/x', ['id:file:///C', 'plain::/x']],
  ['trailing period kept', 'mod_id:textures/block/stone.png.', ['id:mod_id:textures/block/stone.png.']],
  ['accented letter is no word character', '\u00e9error', ['plain:\u00e9', 'kw:error']],
  ['no folding onto ASCII letters', 'mi\u017f\u017fing', ['plain:mi\u017f\u017fing']],
  ['empty line', '', []],
].map(([label, line, expected]) => [
  label as string,
  line as string,
  (expected as string[]).map((entry) => entry.replace(/^str:/, 'string:')),
]);

describe('tokenizeLine', () => {
  it.each(CASES)('%s', (label, line, expected) => {
    expect(show(tokenizeLine(line)), label).toEqual(expected);
  });

  it('gives back every line exactly, with no empty token', () => {
    const lines = [
      ...CASES.map(([, line]) => line),
      '[12:00:01] [Render thread/ERROR]: Failed to load "minecraft:textures/x.png" (missing)',
      '\tat net.minecraft.client.Main.main(Main.java:215) ~[client-1.20.1.jar:?]',
      'Caused by: java.lang.NoClassDefFoundError: com/example/Mod unknown \u{1F600} \\"',
      '\r',
    ];
    for (const line of lines) {
      const tokens = tokenizeLine(line);
      expect(tokens.map((token) => token.text).join(''), line).toBe(line);
      expect(tokens.every((token) => token.text !== ''), line).toBe(true);
    }
  });
});

/** The tokens as one global search of the whole pattern finds them: the plain reading of the rules. */
function patternTokens(line: string): string[] {
  const re = new RegExp(TOKEN_RE.source, TOKEN_RE.flags);
  const classNames = ['string', 'id', 'num', 'kw'];
  const out: string[] = [];
  let plainStart = 0;
  for (let match = re.exec(line); match != null; match = re.exec(line)) {
    if (match.index > plainStart) out.push(`plain:${line.slice(plainStart, match.index)}`);
    out.push(`${classNames[match.findIndex((value, index) => index > 0 && value !== undefined) - 1]}:${match[0]}`);
    plainStart = match.index + match[0].length;
  }
  if (plainStart < line.length) out.push(`plain:${line.slice(plainStart)}`);
  return out;
}

describe('quotes and backslashes', () => {
  it('give the tokens of the whole pattern, however they nest', () => {
    // Every line of up to four parts: quotes, backslashes, line breaks, surrogates and word pieces.
    const alphabet = ['"', '\\', 'a', '1', ':', ' ', '\r', '\u2028', 'error', 'ab:c', '\ud83d\ude00', '\ud83d'];
    let lines = [''];
    const differing: string[] = [];
    for (let length = 0; length < 4; length += 1) {
      lines = lines.flatMap((line) => alphabet.map((part) => line + part));
      for (const line of lines) {
        if (show(tokenizeLine(line)).join('\u0000') !== patternTokens(line).join('\u0000')) differing.push(line);
      }
    }
    expect(differing).toEqual([]);
  });

  it('finish on a megabyte line of escaped quotes that never close', () => {
    // JSON written into a log message: every quote starts a string that runs to the end of the line.
    const line = `Exception: ${'{\\"text\\":\\"hi\\"}'.repeat(65_536)}`;
    const tokens = tokenizeLine(line);
    expect(tokens.map((token) => token.text).join('')).toBe(line);
    expect(show(tokens.slice(0, 2))).toEqual(['kw:Exception', `plain:${line.slice(9)}`]);
    expect(show(tokenizeLine(`"${'\\"'.repeat(500_000)} error`)).at(-1)).toBe('kw:error');
  });
});

describe('tokenizeHead', () => {
  /** The class of every character of the line, by position. */
  const classes = (tokens: Token[]) => tokens.flatMap((token) => Array<string>(token.text.length).fill(token.cls));

  it('colours every character before the limit as tokenizeLine does, and nothing after the first token past it', () => {
    const lines = [...CASES.map(([, line]) => line), 'say "a long quoted error" then error:1 and 12.5 missing'];
    for (const line of lines) {
      const full = classes(tokenizeLine(line));
      for (let limit = 0; limit <= line.length + 1; limit += 1) {
        const label = `${line} @${limit}`;
        const tokens = tokenizeHead(line, limit);
        expect(tokens.map((token) => token.text).join(''), label).toBe(line);
        expect(classes(tokens).slice(0, limit), label).toEqual(full.slice(0, limit));
        // Only a last plain token may start at or after the limit.
        let start = 0;
        tokens.forEach((token, index) => {
          if (start >= limit) expect([token.cls, index], label).toEqual(['plain', tokens.length - 1]);
          start += token.text.length;
        });
      }
    }
  });

  it('leaves the rest of a long line as one plain token', () => {
    const line = 'error '.repeat(1000);
    expect(show(tokenizeHead(line, 10))).toEqual(['kw:error', 'plain: ', 'kw:error', `plain:${line.slice(11)}`]);
  });
});

describe('codeLines', () => {
  it.each([
    ['single line keeps its breaks', 'a\nb', false, ['a\nb']],
    ['split at line feeds', 'a\n\nb', true, ['a', '', 'b']],
    ['trailing line feed gives a last empty line', 'a\n', true, ['a', '']],
    ['carriage return stays in its line', 'a\r\nb', true, ['a\r', 'b']],
  ])('%s', (label, text, multiline, expected) => {
    expect(codeLines(text, multiline), label).toEqual(expected);
  });
});
