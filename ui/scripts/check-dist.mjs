// Checks the built page: exactly the six files the native asset table expects, and an entry
// document that loads only files of its own origin (no inline script, no other host).
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';

const outDir = resolve(process.env.NUVREL_UI_OUT ?? 'dist');

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path) : [relative(outDir, path)];
  });
}

const files = walk(outDir).sort();
const expected = [
  ['entry document', /^index\.html$/],
  ['script bundle', /^assets\/index-[\w-]{8}\.js$/],
  ['script bundle source map', /^assets\/index-[\w-]{8}\.js\.map$/],
  ['dialog part', /^assets\/dialog-[\w-]{8}\.js$/],
  ['dialog part source map', /^assets\/dialog-[\w-]{8}\.js\.map$/],
  ['style sheet', /^assets\/index-[\w-]{8}\.css$/],
];

const problems = [];
for (const [what, pattern] of expected) {
  const hits = files.filter((file) => pattern.test(file));
  if (hits.length !== 1) problems.push(`${what}: expected one file, found ${hits.length}`);
}
if (files.length !== expected.length) problems.push(`expected ${expected.length} files, found: ${files.join(', ')}`);

const html = readFileSync(join(outDir, 'index.html'), 'utf8');
for (const script of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)) {
  if (!/\bsrc="\/assets\//.test(script[1])) problems.push(`script without a file of the app: ${script[0]}`);
  if (script[2].trim() !== '') problems.push('inline script in index.html');
}
if (/\bstyle="/.test(html) || /<style\b/.test(html)) problems.push('inline style in index.html');
if (/(src|href)="(https?:)?\/\//.test(html)) problems.push('index.html refers to another origin');

if (problems.length > 0) {
  console.error(`check-dist: ${outDir}\n  ${problems.join('\n  ')}`);
  process.exit(1);
}
console.log(`check-dist: ${files.length} assets ok in ${outDir}`);
