// Builds the client into dist/: index.html and favicon.ico at the top, every other file under
// dist/assets/ (the only folder the server serves besides those two).
import { build } from 'esbuild';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = dirname(fileURLToPath(import.meta.url));
const dist = join(root, 'dist');

rmSync(dist, { recursive: true, force: true });
mkdirSync(join(dist, 'assets'), { recursive: true });

const result = await build({
  entryPoints: [join(root, 'src/main.jsx')],
  outdir: join(dist, 'assets'),
  entryNames: '[name]-[hash]',
  chunkNames: '[name]-[hash]',
  bundle: true,
  splitting: true, // hls.js is loaded only when a file needs it
  format: 'esm',
  minify: true,
  sourcemap: false,
  target: ['es2020'],
  jsx: 'automatic',
  jsxImportSource: 'preact',
  metafile: true,
  logLevel: 'warning',
});

const outputs = Object.entries(result.metafile.outputs);
const entryFile = (ext) => {
  const hit = outputs.find(([, o]) => o.entryPoint && o.entryPoint.endsWith('src/main.jsx'));
  const file = ext === '.js' ? hit[0] : hit[1].cssBundle;
  return '/assets/' + file.split('/').pop();
};

const html = readFileSync(join(root, 'index.html'), 'utf8')
  .replace('%SCRIPT%', entryFile('.js'))
  .replace('%STYLE%', entryFile('.css'));
writeFileSync(join(dist, 'index.html'), html);
writeFileSync(join(dist, 'favicon.ico'), favicon());

// A 16x16 single-colour icon, made here so no binary lives in the repository.
function favicon() {
  const size = 16;
  const pixels = Buffer.alloc(size * size * 4);
  for (let i = 0; i < size * size; i++) pixels.writeUInt32LE(0xff3b82f6, i * 4); // BGRA
  const mask = Buffer.alloc(size * 4); // 1-bit AND mask, rows padded to 32 bits
  const header = Buffer.alloc(40);
  header.writeUInt32LE(40, 0);
  header.writeInt32LE(size, 4);
  header.writeInt32LE(size * 2, 8); // height counts the mask too
  header.writeUInt16LE(1, 12);
  header.writeUInt16LE(32, 14);
  const image = Buffer.concat([header, pixels, mask]);
  const dir = Buffer.alloc(22);
  dir.writeUInt16LE(1, 2);
  dir.writeUInt16LE(1, 4);
  dir.writeUInt8(size, 6);
  dir.writeUInt8(size, 7);
  dir.writeUInt16LE(1, 10);
  dir.writeUInt16LE(32, 12);
  dir.writeUInt32LE(image.length, 14);
  dir.writeUInt32LE(22, 18);
  return Buffer.concat([dir, image]);
}
