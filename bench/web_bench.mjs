// web_bench.mjs - the browser page in headless Chromium: the estimate of
// a simulated screening of 10^5 and 10^6 individuals from the moment the
// file is chosen (reading and checking included) to the table on the
// page, in the Web Worker and on the page itself, with the longest the
// page's own thread went without running a 10 ms timer meanwhile (how
// responsive it stayed); then the page's size, gzipped. A benchmark, not
// a test: it prints figures and fails only when the page does.
//   node bench/web_bench.mjs [--sizes 100000,1000000] [--repeat 3]
//   PAGE (build/web/index.html), PAIRGIBBS_TOOL, CHROMIUM
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { gzipSync } from 'node:zlib';

import { launch, openPage, settle } from '../web/tests/browser.mjs';
import { root, runTool, scratch } from '../web/tests/common.mjs';

const arg = (name, fallback) => {
  const k = process.argv.indexOf(name);
  return k > 0 ? process.argv[k + 1] : fallback;
};
const sizes = arg('--sizes', '100000,1000000').split(',').map(Number);
const repeat = Number(arg('--repeat', '3'));
const pagePath = process.env.PAGE || join(root, 'build', 'web', 'index.html');
const dir = scratch('web-bench');

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function timeOne(page, file) {
  // A 10 ms timer on the page's thread: the longest gap between its runs
  // is the longest the page could not respond.
  await page.evaluate(() => {
    window.benchGap = 0;
    let last = performance.now();
    window.benchTimer = setInterval(() => {
      const now = performance.now();
      window.benchGap = Math.max(window.benchGap, now - last);
      last = now;
    }, 10);
  });
  const input = await page.$('#screening-file');
  const t0 = Date.now();
  if ((await settle(page, () => input.uploadFile(file), 120000)) !== 'done') throw new Error('the file was refused');
  const t1 = Date.now();
  await page.click('#tab-estimate');
  if ((await settle(page, () => page.click('#run-estimate'), 120000)) !== 'done') throw new Error('the estimate failed');
  const t2 = Date.now();
  const rows = await page.$$eval('#estimate-table tbody tr', (r) => r.length);
  if (rows !== 6) throw new Error(`the table has ${rows} rows`);
  const gap = await page.evaluate(() => {
    clearInterval(window.benchTimer);
    return window.benchGap;
  });
  await page.click('#tab-data');
  return { read: (t1 - t0) / 1000, estimate: (t2 - t1) / 1000, total: (t2 - t0) / 1000, gap: gap / 1000 };
}

const browser = await launch(join(dir, 'profile'));
try {
  console.log(`page: ${pagePath}`);
  for (const n of sizes) {
    const name = `sim-${n}.csv`;
    const r = runTool(['simulate', '-n', String(n), '--pool-size', '5', '--seed', '1', '-o', name], dir);
    if (r.status !== 0) throw new Error(r.stderr);
    for (const mode of ['worker', 'page']) {
      const page = await openPage(browser, pathToFileURL(pagePath).href + (mode === 'page' ? '?worker=0' : ''));
      for (const [id, v] of Object.entries({ sens1: '0.95', sens2: '0.92', spec1: '0.98', spec2: '0.97' }))
        await page.$eval(`#${id}`, (el, x) => (el.value = x), v);
      const runs = [];
      for (let k = 0; k < repeat; ++k) runs.push(await timeOne(page, join(dir, name)));
      const m = (key) => median(runs.map((x) => x[key])).toFixed(3);
      console.log(`${String(n).padStart(8)} individuals, ${mode.padEnd(6)}: file to table ${m('total')} s (read and check ${m('read')} s, estimate ${m('estimate')} s); longest the page's thread was busy ${m('gap')} s; median of ${repeat}, all totals ${runs.map((x) => x.total.toFixed(3)).join(' ')}`);
      await page.close();
    }
  }
} finally {
  await browser.close();
}

// Sizes: the page's parts as it carries them, gzipped (level 9).
const html = readFileSync(pagePath, 'utf8');
const part = (id) => html.match(new RegExp(`<script[^>]*id="${id}"[^>]*>([\\s\\S]*?)</script>`))[1];
const app = html.match(/<script>([\s\S]*?)<\/script>\s*<\/body>/)[1];
const gz = (text) => gzipSync(Buffer.from(text), { level: 9 }).length;
const kb = (n) => `${(n / 1024).toFixed(0)} KiB`;
const wasm = Buffer.from(part('engine-wasm').trim(), 'base64');
console.log(`size: the whole page ${kb(html.length)}, gzipped ${kb(gz(html))}`);
console.log(`  wasm ${kb(wasm.length)} (gzipped ${kb(gzipSync(wasm, { level: 9 }).length)}; as the page's base64 ${kb(part('engine-wasm').length)}, gzipped ${kb(gz(part('engine-wasm')))})`);
console.log(`  engine JS ${kb(part('engine-js').length)} (gzipped ${kb(gz(part('engine-js')))}); page JS with the plots ${kb(app.length)} (gzipped ${kb(gz(app))})`);
