// page.test.mjs - the built page in headless Chromium, opened from
// file:// with no network: files uploaded as a user chooses them, the
// estimate table read from the DOM, downloads read back, all against the
// pairgibbs tool on the same files. A screenshot of each tab goes to
// $SCREENSHOT_DIR (else the test's temporary directory).
//   node --test web/tests/page.test.mjs
//   PAGE (build/web/index.html), PAIRGIBBS_TOOL, CHROMIUM, SCREENSHOT_DIR
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { allowDownloads, launch, openPage, settle } from './browser.mjs';
import { root, scratch, runTool, toolJson, writeText, assertSameJson, assertSamePosteriorCsv } from './common.mjs';

const pageUrl = pathToFileURL(process.env.PAGE || join(root, 'build', 'web', 'index.html')).href;
const dir = scratch('page');
const shots = process.env.SCREENSHOT_DIR || join(dir, 'screenshots');
mkdirSync(shots, { recursive: true });
mkdirSync(join(dir, 'downloads'));

const browser = await launch(join(dir, 'profile'));
after(() => browser.close());
const download = await allowDownloads(browser, join(dir, 'downloads'));

copyFileSync(join(root, 'examples', 'screening.csv'), join(dir, 'screening.csv'));
assert.equal(runTool(['simulate', '-n', '100000', '--pool-size', '6', '--seed', '5', '-o', 'sim-1e5.csv'], dir).status, 0);
const known = { sens: [0.95, 0.92], spec: [0.98, 0.97] };
const accuracyArgs = ['--sens', '0.95,0.92', '--spec', '0.98,0.97'];

async function upload(page, name) {
  const input = await page.$('#screening-file');
  return settle(page, () => input.uploadFile(join(dir, name)));
}

async function setValue(page, id, value) {
  await page.$eval(`#${id}`, (el, v) => {
    if (el.type === 'checkbox') el.checked = v;
    else el.value = v;
  }, value);
}

async function setAccuracies(page, a, free = []) {
  for (const t of [0, 1]) {
    await setValue(page, `sens${t + 1}`, String(a.sens[t]));
    await setValue(page, `spec${t + 1}`, String(a.spec[t]));
  }
  for (const n of ['sens1', 'sens2', 'spec1', 'spec2']) await setValue(page, `free-${n}`, free.includes(n));
}

async function tab(page, name) {
  await page.click(`#tab-${name}`);
}

async function shot(page, name) {
  await page.screenshot({ path: join(shots, `${name}.png`), fullPage: true });
}

// The estimate table as the DOM holds it: quantity -> numbers.
async function estimateTable(page) {
  return page.$$eval('#estimate-table tbody tr', (rows) =>
    Object.fromEntries(rows.map((r) => [r.dataset.quantity, {
      estimate: r.dataset.estimate, se: r.dataset.se, low: r.dataset.profileLow, high: r.dataset.profileHigh,
    }])));
}

const num = (text) => (text === '' ? null : Number(text));

function close(page, cli, what) {
  if (cli === null) return assert.equal(page, null, what);
  assert.ok(Math.abs(page - cli) <= 1e-12 * Math.abs(cli), `${what}: page ${page}, tool ${cli}`);
}

// Every row of the table against `pairgibbs estimate --json`.
function assertTableIsTool(table, j) {
  const expected = {};
  j.cells.forEach((c, k) => (expected[`p${c}`] = [j.estimate[k], j.se[k], j.ci95_profile[k]]));
  ['trait1', 'trait2'].forEach((t, k) => {
    const p = j.prevalence[t];
    expected[`prev${k + 1}`] = [p.estimate, p.se, p.ci95_profile];
  });
  for (const name of j.free || []) {
    const kind = name.slice(0, 4), t = Number(name[4]) - 1;
    expected[name] = [j[kind][t], j[`${kind}_se`][t], j[`${kind}_ci95_profile`][t]];
  }
  assert.deepEqual(Object.keys(table), Object.keys(expected));
  for (const [q, [estimate, se, profile]] of Object.entries(expected)) {
    close(num(table[q].estimate), estimate, `${q} estimate`);
    close(num(table[q].se), se, `${q} se`);
    close(num(table[q].low), profile[0], `${q} profile low`);
    close(num(table[q].high), profile[1], `${q} profile high`);
  }
}

async function estimate(page, a, free = []) {
  await tab(page, 'estimate');
  await setAccuracies(page, a, free);
  return settle(page, () => page.click('#run-estimate'));
}

const page = await openPage(browser, pageUrl);

test('the page starts its engine in a worker, from file://', async () => {
  assert.equal(await page.evaluate(() => document.body.dataset.engine), 'worker');
  assert.equal(await page.$eval('#version', (e) => e.textContent), toolJson(['design', '--cellp', '1,0,0,0', '--sens', '1,1', '--spec', '1,1', '--pool-size', '1', '--json'], dir).version);
});

test('every control has a label, and the tabs answer the arrow keys', async () => {
  const unlabelled = await page.$$eval('input, select, textarea', (els) =>
    els.filter((e) => e.type !== 'hidden' && e.labels.length === 0 && !e.getAttribute('aria-label') && !e.getAttribute('aria-labelledby')).map((e) => e.id || e.outerHTML));
  assert.deepEqual(unlabelled, []);
  await page.focus('#tab-data');
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'tab-estimate');
  assert.equal(await page.$eval('#panel-estimate', (e) => e.hidden), false);
  await page.keyboard.press('End');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'tab-simulate');
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'tab-data');
});

test('the example, uploaded: the estimate table is the tool\'s', async () => {
  assert.equal(await upload(page, 'screening.csv'), 'done');
  assert.equal(await page.$eval('#data-individuals', (e) => e.textContent), '20');
  await shot(page, 'tab-data');
  assert.equal(await estimate(page, known), 'done');
  assertTableIsTool(await estimateTable(page), toolJson(['estimate', 'screening.csv', ...accuracyArgs, '--json'], dir));
  // The tool's note on the boundary cell is shown as it words it.
  const note = runTool(['estimate', 'screening.csv', ...accuracyArgs], dir).stdout.trimEnd().split('\n').pop();
  assert.ok((await page.$eval('#estimate-note', (e) => e.textContent)).includes(note));
  await shot(page, 'tab-estimate');
});

test('the example button, and a file dropped on the page, load the same file', async () => {
  const cli = toolJson(['estimate', 'screening.csv', ...accuracyArgs, '--json'], dir);
  await tab(page, 'data');
  assert.equal(await settle(page, () => page.click('#load-example')), 'done');
  assert.equal(await page.$eval('#data-file', (e) => e.textContent), 'screening.csv (321 bytes)');
  assert.equal(await estimate(page, known), 'done');
  assertTableIsTool(await estimateTable(page), cli);
  await tab(page, 'data');
  const text = readFileSync(join(dir, 'screening.csv'), 'utf8');
  assert.equal(await settle(page, () => page.$eval('#drop-zone', (zone, t) => {
    const dt = new DataTransfer();
    dt.items.add(new File([t], 'screening.csv', { type: 'text/csv' }));
    zone.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, text)), 'done');
  assert.equal(await estimate(page, known), 'done');
  assertTableIsTool(await estimateTable(page), cli);
  // The table as CSV: its numbers at full precision.
  const csv = (await download(() => page.click('#download-estimate-csv'))).bytes.toString().trimEnd().split('\n');
  assert.equal(csv[0], 'quantity,estimate,se,wald_low,wald_high,profile_low,profile_high,boundary,wald_unreliable');
  const p11 = csv.find((l) => l.startsWith('p11,')).split(',');
  assert.deepEqual([p11[1], p11[2], p11[3], p11[7]], ['0', '', '', 'true']);
  close(Number(p11[6]), cli.ci95_profile[3][1], 'p11 profile high');
  const prev2 = csv.find((l) => l.startsWith('prev2,')).split(',').slice(1, 7).map(Number);
  const p = cli.prevalence.trait2;
  [p.estimate, p.se, ...p.ci95, ...p.ci95_profile].forEach((x, k) => close(prev2[k], x, `prev2 column ${k + 2}`));
});

test('a three-stage file: its summary, the estimate table and the posterior CSV are the tool\'s', async () => {
  const sim = runTool(['simulate', '-n', '320', '--protocol', 'hierarchical', '--pool-sizes', '16,4,1', '--seed', '5', '-o', 'three-stage.csv'], dir);
  assert.equal(sim.status, 0, sim.stderr);
  const cli = toolJson(['estimate', 'three-stage.csv', ...accuracyArgs, '--json'], dir);
  await tab(page, 'data');
  assert.equal(await upload(page, 'three-stage.csv'), 'done');
  const text = (id) => page.$eval(`#${id}`, (e) => e.textContent);
  assert.match(await text('data-layout'), /^hierarchical, 3 stages/);
  assert.equal(await text('data-pools-label'), 'Master pools');
  assert.equal(await text('data-pools'), String(cli.pools));
  assert.equal(await text('data-largest'), '16');
  assert.equal(await text('data-retested'), /(\d+) tested individually/.exec(sim.stderr)[1]);
  await shot(page, 'tab-data-three-stage');
  assert.equal(await estimate(page, known), 'done');
  assertTableIsTool(await estimateTable(page), cli);
  assert.match(await text('estimate-method'), new RegExp(`^320 individuals in ${cli.pools} master pools`));
  await tab(page, 'posterior');
  assert.equal(await settle(page, () => page.click('#run-posterior')), 'done');
  assert.equal(await page.$eval('#posterior-table thead th:nth-child(2)', (e) => e.textContent), 'pool (pool/pool2)');
  const csv = await download(() => page.click('#download-posterior'));
  assert.equal(runTool(['posterior', 'three-stage.csv', ...accuracyArgs, '-o', 'three-stage-posterior.csv'], dir).status, 0);
  assert.equal(assertSamePosteriorCsv(csv.bytes.toString(), readFileSync(join(dir, 'three-stage-posterior.csv'), 'utf8')), 0);
});

test('10^5 individuals uploaded: the estimate table is the tool\'s, accuracies known or estimated', async () => {
  await tab(page, 'data');
  assert.equal(await upload(page, 'sim-1e5.csv'), 'done');
  assert.equal(await page.$eval('#data-individuals', (e) => e.textContent), '100,000');
  for (const free of [[], ['sens1', 'spec2'], ['sens1', 'sens2', 'spec1', 'spec2']]) {
    assert.equal(await estimate(page, known, free), 'done');
    const extra = free.length ? ['--estimate-accuracy', free.join(',')] : [];
    assertTableIsTool(await estimateTable(page), toolJson(['estimate', 'sim-1e5.csv', ...accuracyArgs, ...extra, '--json'], dir));
  }
  // The JSON download is the tool's output.
  const json = await download(() => page.click('#download-estimate-json'));
  assertSameJson(JSON.parse(json.bytes.toString()), toolJson(['estimate', 'sim-1e5.csv', ...accuracyArgs, '--estimate-accuracy', 'all', '--json'], dir));
  assert.equal(json.name, 'sim-1e5-estimate.json');
});

test('the posterior: the downloaded CSV is the tool\'s; filter and sort', async () => {
  await setAccuracies(page, known);
  await tab(page, 'posterior');
  assert.equal(await settle(page, () => page.click('#run-posterior')), 'done');
  const csv = await download(() => page.click('#download-posterior'));
  assert.equal(runTool(['posterior', 'sim-1e5.csv', ...accuracyArgs, '-o', 'posterior.csv'], dir).status, 0);
  const cli = readFileSync(join(dir, 'posterior.csv'), 'utf8');
  assert.equal(assertSamePosteriorCsv(csv.bytes.toString(), cli), 0);
  const p1 = cli.trimEnd().split('\n').slice(1).map((l) => Number(l.split(',')[6]));
  for (const [filter, keep] of [['p1 > 0.5', (x) => x > 0.5], ['p1 >= 0.01 and not (p1 > 0.99)', (x) => x >= 0.01 && !(x > 0.99)]]) {
    await setValue(page, 'posterior-filter', filter);
    await page.click('#apply-filter');
    const info = await page.$eval('#page-info', (e) => e.textContent);
    const shown = Number(info.match(/of ([\d,]+) shown/)[1].replace(/,/g, ''));
    assert.equal(shown, p1.filter(keep).length, filter);
  }
  // Sorted by p1, largest first: the first row holds the largest p1.
  await page.click('#posterior-table thead th:nth-child(7) button');
  await page.click('#posterior-table thead th:nth-child(7) button');
  assert.equal(await page.$eval('#posterior-table thead th:nth-child(7)', (e) => e.getAttribute('aria-sort')), 'ascending');
  const least = await page.$eval('#posterior-table tbody tr td:nth-child(7)', (e) => Number(e.dataset.value));
  const shown = p1.filter((x) => x >= 0.01 && !(x > 0.99));
  assert.ok(Math.abs(least - Math.min(...shown)) <= 1e-8, `smallest p1 ${least}`);
  await page.click('#posterior-table thead th:nth-child(7) button');
  assert.equal(await page.$eval('#posterior-table thead th:nth-child(7)', (e) => e.getAttribute('aria-sort')), 'descending');
  const top = await page.$eval('#posterior-table tbody tr td:nth-child(7)', (e) => Number(e.dataset.value));
  assert.ok(Math.abs(top - Math.max(...shown)) <= 1e-8, `largest p1 ${top}`);
  // A filter that is not understood says so and keeps the table.
  await setValue(page, 'posterior-filter', 'p3 > 0.5');
  await page.click('#apply-filter');
  assert.match(await page.$eval('#filter-message', (e) => e.textContent), /"p3" is not a column/);
  await setValue(page, 'posterior-filter', '');
  await page.click('#apply-filter');
  await shot(page, 'tab-posterior');
});

test('design: the best pool size is the tool\'s, typed in or from the estimate', async () => {
  await tab(page, 'design');
  const typed = { 'design-p00': '0.9', 'design-p10': '0.05', 'design-p01': '0.04', 'design-p11': '0.01',
    'design-sens1': '0.97', 'design-sens2': '0.9', 'design-spec1': '0.99', 'design-spec2': '0.95',
    'design-min-size': '2', 'design-max-size': '25', 'design-pool-cost': '1', 'design-individual-cost': '1', 'design-min-sensitivity': '' };
  for (const [id, v] of Object.entries(typed)) await setValue(page, id, v);
  assert.equal(await settle(page, () => page.click('#run-design')), 'done');
  const cliTyped = toolJson(['design', '--cellp', '0.9,0.05,0.04,0.01', '--sens', '0.97,0.9', '--spec', '0.99,0.95', '--pool-size', '2:25', '--json'], dir);
  assert.equal(await page.$eval('#design-best', (e) => Number(e.dataset.poolSize)), cliTyped.best_pool_size);
  assert.equal(await page.$$eval('#design-table tbody tr', (r) => r.length), 24);

  // The estimate of the 10^5 file (accuracies estimated, the last run), as
  // --from-fit takes it, with costs and a range of its own.
  await estimate(page, known, ['sens1', 'sens2', 'spec1', 'spec2']);
  await tab(page, 'design');
  await page.click('#design-from-estimate');
  for (const [id, v] of Object.entries({ 'design-min-size': '1', 'design-max-size': '40', 'design-pool-cost': '1', 'design-individual-cost': '0.3' }))
    await setValue(page, id, v);
  assert.equal(await settle(page, () => page.click('#run-design')), 'done');
  writeFileSync(join(dir, 'fit.json'), runTool(['estimate', 'sim-1e5.csv', ...accuracyArgs, '--estimate-accuracy', 'all', '--json'], dir).stdout);
  const cliFit = toolJson(['design', '--from-fit', 'fit.json', '--pool-size', '1:40', '--individual-cost', '0.3', '--json'], dir);
  assert.equal(await page.$eval('#design-best', (e) => Number(e.dataset.poolSize)), cliFit.best_pool_size);
  const json = await download(() => page.click('#download-design-json'));
  const pageJson = JSON.parse(json.bytes.toString());
  assertSameJson({ ...pageJson, from_fit: null }, { ...cliFit, from_fit: null });
  await shot(page, 'tab-design');
});

test('a chart saves as SVG and as PNG', async () => {
  const svg = await download(() => page.click('[data-save-svg="design-tests"]'));
  assert.match(svg.bytes.toString(), /^<svg[^>]*xmlns="http:\/\/www.w3.org\/2000\/svg"/);
  assert.match(svg.bytes.toString(), /Expected tests per individual by pool size/);
  const png = await download(() => page.click('[data-save-png="design-accuracy"]'));
  assert.deepEqual([...png.bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
});

test('design: every protocol compared, its best and its table the tool\'s', async () => {
  await tab(page, 'design');
  const typed = { 'design-p00': '0.9', 'design-p10': '0.05', 'design-p01': '0.04', 'design-p11': '0.01',
    'design-sens1': '0.97', 'design-sens2': '0.9', 'design-spec1': '0.99', 'design-spec2': '0.95',
    'design-max-size': '12', 'design-pool-cost': '1', 'design-individual-cost': '1', 'design-min-sensitivity': '' };
  for (const [id, v] of Object.entries(typed)) await setValue(page, id, v);
  await page.select('#design-protocols', 'all');
  assert.equal(await settle(page, () => page.click('#run-design')), 'done');
  const cli = toolJson(['design', '--protocol', 'all', '--max-size', '12', '--cellp', '0.9,0.05,0.04,0.01',
    '--sens', '0.97,0.9', '--spec', '0.99,0.95', '--json'], dir);
  const name = (e) => e.sizes.join(e.protocol === 'array' ? 'x' : ',');
  const best = await page.$eval('#design-best', (e) => ({ ...e.dataset }));
  assert.equal(best.protocol, cli.best.protocol);
  assert.equal(best.configuration, name(cli.best));
  // One row per protocol and largest group: its cheapest configuration.
  const cheapest = new Map();
  for (const e of cli.designs) {
    const key = `${e.protocol} ${e.largest_pool}`;
    if (!cheapest.has(key) || e.cost_per_individual < cheapest.get(key).cost_per_individual) cheapest.set(key, e);
  }
  const rows = await page.$$eval('#design-table tbody tr', (r) => r.map((tr) => ({ ...tr.dataset, best: tr.className === 'best' })));
  assert.deepEqual(rows.map((r) => `${r.protocol} ${r.configuration}`).sort(),
    [...cheapest.values()].map((e) => `${e.protocol} ${name(e)}`).sort());
  assert.deepEqual(rows.filter((r) => r.best).map((r) => `${r.protocol} ${r.configuration}`),
    [`${cli.best.protocol} ${name(cli.best)}`]);
  for (const [p, e] of Object.entries(cli.best_by_protocol))
    assert.ok(rows.some((r) => r.protocol === p && r.configuration === name(e)), p);
  // Each protocol's line in the chart, and the tool's JSON in the download.
  const labels = await page.$$eval('#design-tests-plot svg text', (t) => t.map((x) => x.textContent));
  for (const p of cli.protocols) assert.ok(labels.includes(p), p);
  const json = await download(() => page.click('#download-design-json'));
  assertSameJson(JSON.parse(json.bytes.toString()), cli);
  await shot(page, 'tab-design-protocols');
  await page.select('#design-protocols', '');
});

test('simulate: the tool\'s file for the same seed, and it loads as data', async () => {
  await tab(page, 'simulate');
  for (const [id, v] of Object.entries({ 'sim-individuals': '1000', 'sim-pool-size': '4', 'sim-seed': '7' })) await setValue(page, id, v);
  assert.equal(await settle(page, () => page.click('#run-simulate')), 'done');
  const csv = await download(() => page.click('#sim-download'));
  assert.equal(runTool(['simulate', '-n', '1000', '--pool-size', '4', '--seed', '7', '-o', 'sim-1000.csv'], dir).status, 0);
  assert.equal(csv.bytes.toString(), readFileSync(join(dir, 'sim-1000.csv'), 'utf8'));
  await shot(page, 'tab-simulate');
  assert.equal(await settle(page, () => page.click('#sim-use')), 'done');
  assert.equal(await page.$eval('#data-individuals', (e) => e.textContent), '1,000');
});

test('a bad row: the tool\'s message in #error, and no result', async () => {
  // A result first, which must not outlive the data it came from.
  await tab(page, 'data');
  assert.equal(await upload(page, 'screening.csv'), 'done');
  assert.equal(await estimate(page, known), 'done');
  const lines = readFileSync(join(dir, 'screening.csv'), 'utf8').split('\n');
  lines[6] = 'I6,P2,1,0,,0';
  writeText(dir, 'bad-row.csv', lines.join('\n'));
  await tab(page, 'data');
  assert.equal(await upload(page, 'bad-row.csv'), 'error');
  const cli = runTool(['estimate', 'bad-row.csv', ...accuracyArgs], dir);
  assert.equal(cli.status, 1);
  assert.equal(await page.$eval('#error', (e) => e.textContent), cli.message);
  assert.equal(await page.$eval('#error-box', (e) => e.hidden), false);
  await shot(page, 'error');
  assert.equal(await page.$eval('#data-summary', (e) => e.hidden), true);
  assert.equal(await page.$eval('#estimate-results', (e) => e.hidden), true);
  assert.equal(await page.$$eval('#estimate-table tbody tr', (r) => r.length), 0);
  assert.equal(await page.$eval('#run-estimate', (e) => e.disabled), true);
  assert.equal(await page.$eval('#run-posterior', (e) => e.disabled), true);
  // A bad accuracy: the toolkit's words, the field marked.
  assert.equal(await upload(page, 'screening.csv'), 'done');
  assert.equal(await estimate(page, { sens: [1.5, 0.92], spec: [0.98, 0.97] }), 'error');
  assert.equal(await page.$eval('#error', (e) => e.textContent), 'sens1 = 1.5 is not a probability in [0, 1]');
  assert.equal(await page.$eval('#sens1', (e) => e.getAttribute('aria-invalid')), 'true');
  assert.equal(await page.$eval('#estimate-results', (e) => e.hidden), true);
});

test('where a worker is refused, the page runs the same work itself', async () => {
  const onPage = await openPage(browser, `${pageUrl}?worker=0`);
  assert.equal(await onPage.evaluate(() => document.body.dataset.engine), 'page');
  assert.equal(await upload(onPage, 'sim-1e5.csv'), 'done');
  assert.equal(await estimate(onPage, known), 'done');
  assertTableIsTool(await estimateTable(onPage), toolJson(['estimate', 'sim-1e5.csv', ...accuracyArgs, '--json'], dir));
  assert.deepEqual(onPage.outside, []);
  assert.deepEqual(onPage.problems, []);
  await onPage.close();
});

test('a tablet\'s width: the tabs at 820 by 1180', async () => {
  await page.setViewport({ width: 820, height: 1180 });
  assert.equal(await estimate(page, known), 'done');
  await tab(page, 'design');
  await shot(page, 'tablet-design');
  await tab(page, 'estimate');
  await shot(page, 'tablet-estimate');
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
  assert.equal(overflow, false, 'the page is wider than the screen');
  // The estimate table fits without scrolling (the design's wide one
  // scrolls in its own box).
  assert.ok(await page.$eval('#estimate-table', (t) => t.scrollWidth <= t.parentElement.clientWidth), 'the estimate table is cut');
  await page.setViewport({ width: 1280, height: 800 });
});

// web/index.html in the source tree sends the browser to the built page.
test('web/index.html from disk: the example through estimate, posterior and design', { skip: process.env.PAGE ? 'PAGE is set' : false }, async () => {
  const launched = await openPage(browser, pathToFileURL(join(root, 'web', 'index.html')).href);
  assert.equal(launched.url(), pageUrl);
  assert.equal(await settle(launched, () => launched.click('#load-example')), 'done');
  await launched.click('#tab-estimate');
  assert.equal(await settle(launched, () => launched.click('#run-estimate')), 'done');
  await launched.click('#tab-posterior');
  assert.equal(await settle(launched, () => launched.click('#run-posterior')), 'done');
  assert.equal(await launched.$$eval('#posterior-table tbody tr', (r) => r.length), 20);
  await launched.click('#tab-design');
  await launched.click('#design-from-estimate');
  assert.equal(await settle(launched, () => launched.click('#run-design')), 'done');
  writeFileSync(join(dir, 'example-fit.json'), runTool(['estimate', 'screening.csv', ...accuracyArgs, '--json'], dir).stdout);
  const cli = toolJson(['design', '--from-fit', 'example-fit.json', '--json'], dir);
  assert.equal(await launched.$eval('#design-best', (e) => Number(e.dataset.poolSize)), cli.best_pool_size);
  assert.deepEqual(launched.outside, []);
  await launched.close();
});

test('the page made no request outside itself and threw nothing', () => {
  assert.deepEqual(page.outside, []);
  assert.deepEqual(page.problems, []);
});
