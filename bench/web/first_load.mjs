// Sums the gzip size of the script a first visit loads: the entry named by index.html and every
// chunk it imports statically (chunks loaded with import() on demand, such as hls.js, are left
// out), and prints it against the goal.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';

const GOAL_KB = 200;
const dist = process.argv[2];
const html = readFileSync(join(dist, 'index.html'), 'utf8');
const entry = html.match(/<script[^>]+src="\/assets\/([^"]+)"/)[1];

const seen = new Set();
const lazy = new Set();
let raw = 0;
let gzip = 0;
const queue = [entry];
while (queue.length) {
  const file = queue.shift();
  if (seen.has(file)) continue;
  seen.add(file);
  const bytes = readFileSync(join(dist, 'assets', file));
  raw += bytes.length;
  gzip += gzipSync(bytes).length;
  const text = bytes.toString('utf8');
  for (const m of text.matchAll(/(?:import|export)\s*(?:[\w*{}\s,$]*from\s*)?["']\.\/([^"']+\.js)["']/g)) queue.push(m[1]);
  for (const m of text.matchAll(/import\(\s*["']\.\/([^"']+\.js)["']\s*\)/g)) lazy.add(m[1]);
}
let lazyGzip = 0;
for (const f of lazy) if (!seen.has(f)) lazyGzip += gzipSync(readFileSync(join(dist, 'assets', f))).length;

const kb = (n) => (n / 1024).toFixed(1);
console.log(`first-load script: ${[...seen].join(', ')}`);
console.log(`  raw ${kb(raw)} KB, gzip ${kb(gzip)} KB; goal ${GOAL_KB} KB gzip -> ${((gzip / 1024 / GOAL_KB) * 100).toFixed(0)}% of goal`);
console.log(`  loaded on demand: ${[...lazy].filter((f) => !seen.has(f)).join(', ') || 'none'} (gzip ${kb(lazyGzip)} KB)`);
console.log(gzip / 1024 <= GOAL_KB ? 'within goal' : 'OVER GOAL');
