// engine.test.mjs - the page's engine alone, in Node.js: the wasm build of
// the toolkit against the pairgibbs tool on the same files and settings.
// Its numbers must agree to 1e-12 relative, its texts (tables, notes,
// messages, CSV) be the tool's.
//   node --no-experimental-fetch --test web/tests/engine.test.mjs
//   WASM_DIR (build/web-wasm), PAIRGIBBS_TOOL (build/plain's tool)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, copyFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

import { makeEngine, splitNames, EngineError } from '../src/engine.js';
import { root, scratch, runTool, toolJson, writeText, assertSameJson, assertSamePosteriorCsv, assertSameText } from './common.mjs';

const wasmDir = process.env.WASM_DIR || join(root, 'build', 'web-wasm');
const create = createRequire(import.meta.url)(join(wasmDir, 'engine.js'));
const engine = makeEngine(await create({ wasmBinary: readFileSync(join(wasmDir, 'engine.wasm')), print() {}, printErr() {} }));

const dir = scratch('engine');
const known = { sens: [0.95, 0.92], spec: [0.98, 0.97] };
const accuracyArgs = (a) => ['--sens', a.sens.join(','), '--spec', a.spec.join(',')];

// The files, written or simulated into the test's directory, and the
// individuals tested on their own in those simulated.
const simulatedAlone = {};
copyFileSync(join(root, 'examples', 'screening.csv'), join(dir, 'screening.csv'));
copyFileSync(join(root, 'examples', 'fixtures', 'simulated-600.csv'), join(dir, 'simulated-600.csv'));
copyFileSync(join(root, 'examples', 'fixtures', 'three-pools.csv'), join(dir, 'three-pools.csv'));
for (const [name, args] of [
  ['sim-1e5.csv', ['-n', '100000', '--pool-size', '5', '--seed', '11']],
  // Cells 01 and 11 truly empty: estimates on the boundary.
  ['boundary.csv', ['-n', '2000', '--pool-size', '10', '--cellp', '0.97,0.03,0,0', '--seed', '3']],
  // The other protocols' layouts, read and estimated by the same engine.
  ['three-stage.csv', ['-n', '3200', '--protocol', 'hierarchical', '--pool-sizes', '16,4,1', '--seed', '5']],
  // Eight arrays: the exact pass over an array of 5x5 takes about half a
  // second per array the tool and the page meet.
  ['array.csv', ['-n', '200', '--protocol', 'array', '--array', '5x5', '--seed', '6']],
  // Fifty arrays of 3x3, for the joint MLE, which takes longer still.
  ['array-3x3.csv', ['-n', '450', '--protocol', 'array', '--array', '3x3', '--seed', '6']],
  // One array beyond the exact pass's limit of states (4^7 > 4096).
  ['array-7x7.csv', ['-n', '49', '--protocol', 'array', '--array', '7x7', '--seed', '2']],
]) {
  const r = runTool(['simulate', ...args, '-o', name], dir);
  assert.equal(r.status, 0, r.stderr);
  // The count the summary must give: "..., 112 tested individually".
  const alone = /(\d+) (?:retested|tested) individually/.exec(r.stderr);
  if (alone) simulatedAlone[name] = Number(alone[1]);
}
// Outcomes written with decimals, as a program may write them.
writeText(dir, 'decimals.csv', 'id,pool,pooltest1,pooltest2,indtest1,indtest2\n' +
  'a,P1,1.0,0.0,1e0,0\nb,P1,1.000,0,0.0,0\nc,P2,0,0,,\nd,P2,0,0,NA,NA\ne,P3,0,1,0,1.0\nf,P3,0,1,0,0\n');

// Individual tests alone, no pools.
writeText(dir, 'individual.csv', 'id,indtest1,indtest2\na,1,0\nb,0,0\nc,0,1\nd,1,1\ne,0,0\nf,0,0\ng,1,0\nh,0,0\n');

function load(name, ignoreExtra = false, maxPoolSize = 0) {
  engine.read(name, readFileSync(join(dir, name)), ignoreExtra);
  return engine.check(maxPoolSize);
}

const freeArgs = (free) => (free.length ? ['--estimate-accuracy', free.join(',')] : []);

const belowChance = { sens: [0.4, 0.92], spec: [0.5, 0.97] };
const estimateCases = [
  ['screening.csv', []],
  ['simulated-600.csv', []],
  ['three-pools.csv', []],
  ['sim-1e5.csv', []],
  ['boundary.csv', []],
  ['decimals.csv', []],
  ['three-stage.csv', []],
  ['array.csv', []],
  ['individual.csv', []],
  ['sim-1e5.csv', ['sens1', 'spec2']],
  ['sim-1e5.csv', ['sens1', 'sens2', 'spec1', 'spec2']],
  ['simulated-600.csv', ['sens1', 'sens2', 'spec1', 'spec2']],
  ['three-stage.csv', ['sens1']],
  ['three-stage.csv', ['sens1', 'sens2', 'spec1', 'spec2']],
  ['array-3x3.csv', ['sens1', 'spec2']],
  // Accuracies worse than chance taken as known: the tool's warning first.
  ['screening.csv', [], belowChance],
  ['three-stage.csv', [], belowChance],
];

test('estimate: the tool\'s JSON, table and notes', () => {
  for (const [name, free, accuracy = known] of estimateCases) {
    const summary = load(name);
    const r = engine.estimate({ ...accuracy, free });
    const args = ['estimate', name, ...accuracyArgs(accuracy), ...freeArgs(free)];
    const cli = toolJson([...args, '--json'], dir);
    assertSameJson(JSON.parse(r.output), cli, `${name} ${free}`);
    assert.equal(summary.individuals, cli.individuals);
    assert.equal(summary.pools, cli.pools);
    if (name in simulatedAlone) assert.equal(summary.retested, simulatedAlone[name], `${name}: tested individually`);
    const text = runTool(args, dir);
    assert.ok(text.stdout.endsWith(r.table), `${name} ${free}: the table`);
    assert.equal(r.note, text.stderr, `${name} ${free}: the notes`);
  }
});

test('posterior: the tool\'s CSV and summary, with ids and pools in row order', () => {
  for (const [name, free, accuracy = known] of [['screening.csv', []], ['sim-1e5.csv', []], ['boundary.csv', []], ['simulated-600.csv', ['sens1', 'spec1']],
    ['three-stage.csv', []], ['array.csv', []], ['individual.csv', []], ['three-stage.csv', ['sens1', 'spec1']], ['array-3x3.csv', ['sens2']],
    ['screening.csv', [], belowChance], ['three-stage.csv', [], belowChance], ['simulated-600.csv', ['sens2'], belowChance]]) {
    const summary = load(name);
    const p = engine.posterior({ ...accuracy, free });
    const csv = new TextDecoder().decode(engine.posteriorCsv());
    const out = `${name}.posterior.csv`;
    const cli = runTool(['posterior', name, ...accuracyArgs(accuracy), ...freeArgs(free), '-o', out], dir);
    assert.equal(cli.status, 0, cli.stderr);
    const cliCsv = readFileSync(join(dir, out), 'utf8');
    assert.equal(assertSamePosteriorCsv(csv, cliCsv), 0, `${name}: numbers that differ in the last digit`);
    assertSameText(p.note, cli.stderr, `${name} ${free}: the summary`);
    // The rows handed to the page are the CSV's numbers.
    const values = engine.posteriorValues(p.individuals);
    const { ids, pools } = splitNames(engine.names());
    assert.equal(ids.length, summary.individuals);
    const lines = cliCsv.trimEnd().split('\n');
    // The layout's group columns (pool; pool, pool2; array, row, col) sit
    // between the id and the six numbers; the page joins those not empty.
    const groups = lines[0].split(',').length - 7;
    assert.deepEqual(lines[0].split(',').slice(1, 1 + groups), summary.groups, `${name}: the group columns`);
    for (const i of [0, 1, Math.floor(ids.length / 2), ids.length - 1]) {
      const f = lines[i + 1].split(',');
      assert.equal(ids[i], f[0]);
      assert.equal(pools[i], f.slice(1, 1 + groups).filter((v) => v !== '').join('/'), `${name} row ${i}: the groups`);
      for (let q = 0; q < 6; ++q) assert.ok(Math.abs(values[6 * i + q] - Number(f[q + 1 + groups])) <= 5e-9 * Math.max(1e-300, Math.abs(values[6 * i + q])) + 1e-300, `${name} row ${i}`);
    }
  }
});

const header = 'id,pool,pooltest1,pooltest2,indtest1,indtest2\n';
// Files the tool refuses, and what the page must say: the tool's message
// and class (its exit status).
const badFiles = [
  ['outcome-2.csv', header + 'a,P1,2,0,1,0\nb,P1,2,0,0,0\n'],
  ['empty-indtest.csv', header + 'a,P1,1,0,1,0\nb,P1,1,0,,\n'],
  ['pool-differs.csv', header + 'a,P1,1,0,1,0\nb,P1,0,0,0,0\n'],
  ['same-id.csv', header + 'a,P1,0,0,,\na,P2,0,0,,\n'],
  ['unknown-column.csv', 'id,pool,pooltest1,pooltest2,indtest1,indtest2,age\na,P1,0,0,,,30\n'],
  ['missing-column.csv', 'id,pool,pooltest1,pooltest2,indtest1\na,P1,0,0,\n'],
  ['plus-one.csv', header + 'a,P1,+1,0,1,0\n'],
  ['hexadecimal.csv', header + 'a,P1,0x1,0,1,0\n'],
  ['short-row.csv', header + 'a,P1,0,0,\n'],
  ['no-rows.csv', header],
  ['empty.csv', ''],
  ['semicolons.csv', 'id;pool;pooltest1;pooltest2;indtest1;indtest2\na;P1;0;0;;\n'],
  ['open-quote.csv', header + '"a,P1,0,0,,\n'],
  // The other layouts' own checks: a subpool's and a row's members disagree.
  ['subpool-differs.csv', 'id,pool,pool2,pooltest1,pooltest2,pool2test1,pool2test2,indtest1,indtest2\n' +
    'a,P1,S1,1,0,1,0,1,0\nb,P1,S1,1,0,0,0,0,0\n'],
  ['row-differs.csv', 'id,array,row,col,rowtest1,rowtest2,coltest1,coltest2,indtest1,indtest2\n' +
    'a,A1,1,1,1,0,1,0,1,0\nb,A1,1,2,0,0,0,0,,\n'],
];

test('a file the tool refuses: its message and class, and no screening', () => {
  for (const [name, text] of badFiles) {
    writeText(dir, name, text);
    load('screening.csv');
    let error = null;
    try {
      load(name);
    } catch (e) {
      error = e;
    }
    const cli = runTool(['estimate', name, ...accuracyArgs(known)], dir);
    assert.notEqual(cli.status, 0, `${name}: the tool accepts it`);
    assert.ok(error instanceof EngineError, `${name}: the page accepts it`);
    assert.equal(error.message, cli.message, name);
    assert.equal(error.kind, cli.status, name);
    // Nothing is left to compute from: not even the file read before.
    assert.throws(() => engine.estimate(known), /no screening has been read/, name);
  }
});

test('reading options: extra columns ignored, a pool size limit', () => {
  writeText(dir, 'extra.csv', 'id,pool,pooltest1,pooltest2,indtest1,indtest2,age\na,P1,1,0,1,0,30\nb,P1,1,0,0,0,41\nc,P2,0,0,,,52\n');
  load('extra.csv', true);
  assertSameJson(JSON.parse(engine.estimate(known).output),
    toolJson(['estimate', 'extra.csv', ...accuracyArgs(known), '--extra-columns', 'ignore', '--json'], dir));
  const cli = runTool(['estimate', 'simulated-600.csv', ...accuracyArgs(known), '--max-pool-size', '4'], dir);
  assert.throws(() => load('simulated-600.csv', false, 4), (e) => e.message === cli.message && e.kind === cli.status);
});

// Model parameters: the toolkit's words, which the tool puts after the
// option's name.
test('bad accuracies: the toolkit\'s message, named by the parameter', () => {
  load('screening.csv');
  const cases = [
    [{ sens: [1.2, 0.92], spec: [0.98, 0.97], free: [] }, '--sens', 'sens1'],
    [{ sens: [0.95, 0.92], spec: [0.98, null], free: [] }, '--spec', 'spec2'],
    [{ sens: [0.95, 0.92], spec: [-0.1, 0.97], free: ['sens2'] }, '--spec', 'spec1'],
  ];
  for (const [req, option, field] of cases) {
    const cliArgs = ['--sens', req.sens.map((x) => x ?? 'nan').join(','), '--spec', req.spec.map((x) => x ?? 'nan').join(','), ...freeArgs(req.free)];
    const cli = runTool(['estimate', 'screening.csv', ...cliArgs], dir);
    assert.throws(() => engine.estimate(req), (e) => `${option}: ${e.message}` === cli.message && e.field === field && e.kind === 1, field);
    assert.throws(() => engine.posterior(req), (e) => e.field === field);
  }
  // An accuracy to estimate that starts where the search cannot: the same
  // usage error as the tool's.
  const req = { sens: [1, 0.92], spec: [0.98, 0.97], free: ['sens1'] };
  const cli = runTool(['estimate', 'screening.csv', '--sens', '1,0.92', '--spec', '0.98,0.97', '--estimate-accuracy', 'sens1'], dir);
  assert.throws(() => engine.estimate(req), (e) => e.message === cli.message && e.kind === cli.status);
  // Data impossible under the accuracies: refused by the estimate, as the
  // tool refuses it.
  writeText(dir, 'impossible.csv', header + 'a,P1,1,0,0,0\nb,P1,1,0,0,0\n');
  load('impossible.csv');
  const perfect = { sens: [1, 1], spec: [1, 1], free: [] };
  const cliImpossible = runTool(['estimate', 'impossible.csv', '--sens', '1,1', '--spec', '1,1'], dir);
  assert.throws(() => engine.estimate(perfect), (e) => e.message === cliImpossible.message && e.kind === cliImpossible.status);
});

// What the exact route does not take on a layout, refused by the estimate
// and the posterior with the tool's message and class: an array beyond its
// limit of states, with the accuracies known or some estimated.
const routeRefusals = [
  ['array-7x7.csv', []],
  ['array-7x7.csv', ['sens1']],
];

test('a layout the exact route does not take so: the tool\'s refusal', () => {
  for (const [name, free] of routeRefusals) {
    load(name);
    for (const command of ['estimate', 'posterior']) {
      const cli = runTool([command, name, ...accuracyArgs(known), ...freeArgs(free), ...(command === 'posterior' ? ['-o', 'refused.csv'] : [])], dir);
      assert.notEqual(cli.status, 0, `${command} ${name} ${free}: the tool accepts it`);
      assert.throws(() => engine[command]({ ...known, free }), (e) => e.message === cli.message && e.kind === cli.status, `${command} ${name} ${free}`);
    }
  }
});

const designCases = [
  { cellp: [0.85, 0.07, 0.05, 0.03], sens: [0.95, 0.92], spec: [0.98, 0.97], pool_sizes: '1:30' },
  { cellp: [0.99, 0.005, 0.004, 0.001], sens: [0.99, 0.98], spec: [0.995, 0.99], pool_sizes: '1:60' },
  { cellp: [0.85, 0.07, 0.05, 0.03], sens: [0.95, 0.92], spec: [0.98, 0.97], pool_sizes: '2:20', pool_cost: 1, individual_cost: 0.4, min_sensitivity: 0.9 },
  { cellp: [0.6, 0.2, 0.15, 0.05], sens: [0.9, 0.85], spec: [0.9, 0.95], pool_sizes: '1:8', min_sensitivity: 0.99 },
];

const designArgs = (d) => {
  const a = ['design', '--cellp', d.cellp.join(','), '--sens', d.sens.join(','), '--spec', d.spec.join(','), '--pool-size', d.pool_sizes];
  if (d.pool_cost !== undefined) a.push('--pool-cost', String(d.pool_cost));
  if (d.individual_cost !== undefined) a.push('--individual-cost', String(d.individual_cost));
  if (d.min_sensitivity !== undefined) a.push('--min-sensitivity', String(d.min_sensitivity));
  return a;
};

test('design: the tool\'s JSON and table', () => {
  for (const d of designCases) {
    const r = engine.design(d);
    assertSameJson(JSON.parse(r.output), toolJson([...designArgs(d), '--json'], dir), d.pool_sizes);
    assert.ok(runTool(designArgs(d), dir).stdout.endsWith(r.table), `${d.pool_sizes}: the table`);
  }
  // Refusals: the tool's words after the option it names. A bad pool size
  // is a usage error; a bad model parameter an input error, as the C API
  // classes it (the tool calls every option's fault a usage error).
  const base = designCases[0];
  for (const [d, option, kind] of [
    [{ ...base, pool_sizes: '0:5' }, '--pool-size', 2],
    [{ ...base, pool_sizes: '9:3' }, '--pool-size', 2],
    [{ ...base, pool_sizes: '1:2000' }, '--pool-size', 2],
    [{ ...base, cellp: [0.8, 0.07, 0.05, 0.03] }, '--cellp', 1],
  ]) {
    const cli = runTool(designArgs(d), dir);
    assert.throws(() => engine.design(d), (e) => `${option}: ${e.message}` === cli.message && e.kind === kind, `${option} ${d.pool_sizes}`);
  }
});

test('simulate: the tool\'s CSV for the same model and seed', () => {
  for (const s of [
    { individuals: 1000, pool_size: 5, seed: '7' },
    { individuals: 999, pool_size: 4, seed: '18446744073709551615', cellp: [0.6, 0.2, 0.15, 0.05], sens: [0.9, 0.85], spec: [0.9, 0.95] },
  ]) {
    const model = { cellp: [0.85, 0.07, 0.05, 0.03], sens: [0.95, 0.92], spec: [0.98, 0.97], ...s };
    const { summary, bytes } = engine.simulate(model);
    const out = `sim-${s.seed}.csv`;
    const cli = runTool(['simulate', '-n', String(s.individuals), '--pool-size', String(s.pool_size), '--seed', s.seed,
      '--cellp', model.cellp.join(','), '--sens', model.sens.join(','), '--spec', model.spec.join(','), '-o', out], dir);
    assert.equal(cli.status, 0, cli.stderr);
    assert.equal(new TextDecoder().decode(bytes), readFileSync(join(dir, out), 'utf8'), s.seed);
    assert.match(cli.stderr, new RegExp(`${summary.retested} retested`));
  }
  for (const seed of ['-1', '18446744073709551616', '1.5', '']) {
    assert.throws(() => engine.simulate({ individuals: 10, pool_size: 5, seed, cellp: [1, 0, 0, 0], sens: [1, 1], spec: [1, 1] }),
      (e) => e.kind === 2 && /the seed must be a whole number/.test(e.message), seed);
  }
});
