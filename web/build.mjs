// build.mjs - makes the page: bundles the engine (the Emscripten glue,
// engine.js and jobs.js) and the page's code (with Observable Plot) with
// esbuild, and writes one HTML file that holds them, the style, the
// example and the wasm (as base64), so that it works from file:// and
// from any static host; and the licences of everything bundled: the npm
// packages esbuild took in, and the Debian packages WASM_DIR/licences.txt
// names ("package copyright-file" per line, made by scripts/build-web.sh).
//   node build.mjs WASM_DIR OUT_FILE
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';

const here = dirname(fileURLToPath(import.meta.url));
const [wasmDir, outFile] = process.argv.slice(2).map((p) => resolve(p));
if (!wasmDir || !outFile) {
  console.error('usage: node build.mjs WASM_DIR OUT_FILE');
  process.exit(2);
}

// npm packages bundled: name -> licence text.
const npmLicences = new Map();

// The packages of the code esbuild put into the output, not of every
// module it read.
function noteLicences(metafile) {
  const used = Object.values(metafile.outputs).flatMap((o) =>
    Object.entries(o.inputs).filter(([, v]) => v.bytesInOutput > 0).map(([k]) => k));
  for (const input of used) {
    const m = input.match(/node_modules\/((?:@[^/]+\/)?[^/]+)\//);
    if (!m || npmLicences.has(m[1])) continue;
    const pkgDir = join(here, 'node_modules', m[1]);
    const file = readdirSync(pkgDir).find((f) => /^licen[cs]e/i.test(f));
    if (!file) throw new Error(`build.mjs: ${m[1]} has no licence file`);
    const { version } = JSON.parse(readFileSync(join(pkgDir, 'package.json'), 'utf8'));
    npmLicences.set(`${m[1]} ${version}`, readFileSync(join(pkgDir, file), 'utf8'));
  }
}

async function bundle(entry, extra = {}) {
  const r = await esbuild.build({
    entryPoints: [join(here, 'src', entry)],
    bundle: true,
    format: 'iife',
    minify: true,
    target: ['chrome100', 'firefox100', 'safari15'],
    write: false,
    // The licences are in the page, whole, in the section below.
    legalComments: 'none',
    logLevel: 'warning',
    metafile: true,
    ...extra,
  });
  noteLicences(r.metafile);
  return r.outputFiles[0].text;
}

const engine = await bundle('engine-entry.js', {
  alias: { 'pairgibbs-wasm-glue': join(wasmDir, 'engine.js') },
  // The glue's Node.js branch, never taken in a browser.
  external: ['fs', 'path', 'crypto'],
});
const app = await bundle('app.js');
const css = readFileSync(join(here, 'src', 'style.css'), 'utf8');
const wasm = readFileSync(join(wasmDir, 'engine.wasm')).toString('base64');
const example = readFileSync(join(here, '..', 'examples', 'screening.csv'), 'utf8');

// A Debian copyright file; one that lists thousands of files (Boost's is
// 2 MB) is cut to its header and its licence texts.
function debianLicence(file) {
  const text = readFileSync(file, 'utf8');
  if (text.length <= 200000) return text;
  const paragraphs = text.split(/\n[ \t]*\n/);
  return [paragraphs[0], `(The licence texts of ${file}, without its lists of files.)`,
    ...paragraphs.filter((p) => p.startsWith('License:'))].join('\n\n');
}

const escape = (t) => t.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const debian = readFileSync(join(wasmDir, 'licences.txt'), 'utf8').trim().split('\n').map((l) => l.split(' '));
const licences = [
  ...[...npmLicences].sort().map(([name, text]) => [`${name} (npm), in the page's JavaScript`, text]),
  ...debian.map(([pkg, file]) => [`${pkg} (Debian), compiled into the WebAssembly`, debianLicence(file)]),
].map(([name, text]) => `<h3>${escape(name)}</h3>\n<pre>${escape(text)}</pre>`).join('\n');

// Each part goes inside a <script> or <style> element, which the first
// "</script" or "</style" would end.
const parts = { STYLE: css, ENGINE: engine, APP: app, WASM: wasm, EXAMPLE: example };
for (const [name, text] of Object.entries(parts))
  if (/<\/(script|style)/i.test(text)) {
    console.error(`build.mjs: the ${name} part holds a closing tag`);
    process.exit(1);
  }

let html = readFileSync(join(here, 'src', 'index.html'), 'utf8');
for (const [name, text] of Object.entries({ ...parts, LICENCES: licences })) {
  const marker = name === 'LICENCES' ? '<!--@LICENCES@-->' : `/*@${name}@*/`;
  if (!html.includes(marker)) {
    console.error(`build.mjs: index.html has no ${marker}`);
    process.exit(1);
  }
  html = html.replace(marker, () => text);
}
mkdirSync(dirname(outFile), { recursive: true });
writeFileSync(outFile, html);
console.log(`build.mjs: wrote ${outFile} (${html.length} bytes; engine ${engine.length}, page ${app.length}, wasm base64 ${wasm.length})`);
