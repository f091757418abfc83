// build.mjs - makes the page: bundles the engine (the Emscripten glue,
// engine.js and jobs.js) and the page's code (with Observable Plot) with
// esbuild, and writes one HTML file that holds them, the style, the
// example and the wasm (as base64), so that it works from file:// and
// from any static host.
//   node build.mjs WASM_DIR OUT_FILE
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';

const here = dirname(fileURLToPath(import.meta.url));
const [wasmDir, outFile] = process.argv.slice(2).map((p) => resolve(p));
if (!wasmDir || !outFile) {
  console.error('usage: node build.mjs WASM_DIR OUT_FILE');
  process.exit(2);
}

async function bundle(entry, extra = {}) {
  const r = await esbuild.build({
    entryPoints: [join(here, 'src', entry)],
    bundle: true,
    format: 'iife',
    minify: true,
    target: ['chrome100', 'firefox100', 'safari15'],
    write: false,
    legalComments: 'none',
    logLevel: 'warning',
    ...extra,
  });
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

// Each part goes inside a <script> or <style> element, which the first
// "</script" or "</style" would end.
const parts = { STYLE: css, ENGINE: engine, APP: app, WASM: wasm, EXAMPLE: example };
for (const [name, text] of Object.entries(parts))
  if (/<\/(script|style)/i.test(text)) {
    console.error(`build.mjs: the ${name} part holds a closing tag`);
    process.exit(1);
  }

let html = readFileSync(join(here, 'index.html'), 'utf8');
for (const [name, text] of Object.entries(parts)) {
  const marker = `/*@${name}@*/`;
  if (!html.includes(marker)) {
    console.error(`build.mjs: index.html has no ${marker}`);
    process.exit(1);
  }
  html = html.replace(marker, () => text);
}
mkdirSync(dirname(outFile), { recursive: true });
writeFileSync(outFile, html);
console.log(`build.mjs: wrote ${outFile} (${html.length} bytes; engine ${engine.length}, page ${app.length}, wasm base64 ${wasm.length})`);
