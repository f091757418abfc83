// common.mjs - what the web tests share: the pairgibbs tool to compare
// with, temporary directories, and comparisons of its outputs with the
// page's.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

// The tool: $PAIRGIBBS_TOOL, else the plain build's.
export const tool = process.env.PAIRGIBBS_TOOL || join(root, 'build', 'plain', 'tools', 'pairgibbs', 'pairgibbs');
if (!existsSync(tool)) throw new Error(`no pairgibbs tool at ${tool}: build it or set PAIRGIBBS_TOOL`);

// A temporary directory of the test's own, removed when the process ends.
export function scratch(name) {
  const dir = mkdtempSync(join(tmpdir(), `pairgibbs-${name}-`));
  process.on('exit', () => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Runs the tool in `cwd`: {status, stdout, stderr, message} where message
// is its error line without "pairgibbs: ".
export function runTool(args, cwd) {
  const r = spawnSync(tool, args, { cwd, encoding: 'utf8', maxBuffer: 1 << 30 });
  if (r.error) throw r.error;
  const message = r.stderr.trim().replace(/^pairgibbs: /, '');
  return { status: r.status, stdout: r.stdout, stderr: r.stderr, message };
}

export function toolJson(args, cwd) {
  const r = runTool(args, cwd);
  assert.equal(r.status, 0, `pairgibbs ${args.join(' ')}: ${r.stderr}`);
  return JSON.parse(r.stdout);
}

export function writeText(dir, name, text) {
  const path = join(dir, name);
  writeFileSync(path, text);
  return path;
}

// Numbers agree to 1e-12 relative; the KKT residual, a round-off figure
// near 1e-16, to 1e-12 absolute. Everything else (keys and their order,
// strings, booleans, nulls) is equal.
export function assertSameJson(page, cli, path = '$') {
  if (typeof cli === 'number') {
    assert.equal(typeof page, 'number', `${path}: ${page} is not a number`);
    const scale = path.endsWith('kkt_residual') ? 1 : Math.max(Math.abs(cli), Math.abs(page));
    assert.ok(Math.abs(page - cli) <= 1e-12 * scale, `${path}: page ${page}, tool ${cli}`);
    return;
  }
  if (cli === null || typeof cli !== 'object') {
    assert.equal(page, cli, `${path}`);
    return;
  }
  if (Array.isArray(cli)) {
    assert.ok(Array.isArray(page) && page.length === cli.length, `${path}: arrays differ in length`);
    cli.forEach((v, k) => assertSameJson(page[k], v, `${path}[${k}]`));
    return;
  }
  assert.deepEqual(Object.keys(page), Object.keys(cli), `${path}: keys`);
  for (const k of Object.keys(cli)) assertSameJson(page[k], cli[k], `${path}.${k}`);
}

// Texts that print numbers at full precision (a joint MLE's accuracies in
// a note): the words equal, the numbers as assertSameJson holds them.
export function assertSameText(page, cli, what) {
  const number = /-?\d+(?:\.\d+)?(?:e[-+]?\d+)?/g;
  assert.equal(page.replace(number, '#'), cli.replace(number, '#'), what);
  const a = page.match(number) || [], b = cli.match(number) || [];
  b.forEach((x, k) => assertSameJson(Number(a[k]), Number(x), `${what}: number ${k + 1}`));
}

// A field of the posterior CSV, which has 9 significant digits: equal, or
// one unit apart in the last digit (values that agree to 1e-12 may round
// either way at a boundary).
function sameNumberText(a, b) {
  if (a === b) return true;
  const x = Number(a), y = Number(b);
  if (!Number.isFinite(x) || !Number.isFinite(y)) return false;
  const unit = 10 ** (Math.floor(Math.log10(Math.max(Math.abs(x), Math.abs(y)))) - 8);
  return Math.abs(x - y) <= unit * 1.0000001;
}

// The page's posterior CSV against the tool's: the same header, ids and
// pools, and numbers as sameNumberText. Returns the count of numbers that
// are not the same text.
export function assertSamePosteriorCsv(page, cli) {
  const a = page.split('\n'), b = cli.split('\n');
  assert.equal(a.length, b.length, 'line counts');
  assert.equal(a[0], b[0], 'header');
  let differ = 0;
  for (let i = 1; i < b.length; ++i) {
    if (a[i] === b[i]) continue;
    const fa = a[i].split(','), fb = b[i].split(',');
    assert.equal(fa.length, fb.length, `line ${i + 1}: fields`);
    assert.deepEqual(fa.slice(0, 2), fb.slice(0, 2), `line ${i + 1}: id and pool`);
    for (let k = 2; k < fb.length; ++k) {
      if (fa[k] === fb[k]) continue;
      assert.ok(sameNumberText(fa[k], fb[k]), `line ${i + 1}, field ${k + 1}: page ${fa[k]}, tool ${fb[k]}`);
      ++differ;
    }
  }
  return differ;
}
