// app.js - the page: tabs, forms, tables, charts and downloads over the
// engine (engine-client.js). Every number shown comes from the engine's
// answers, the tool's own JSON and CSV; the page only lays them out.

import { startEngine } from './engine-client.js';
import { splitNames } from './engine.js';
import { compileFilter, FilterError, numberColumns } from './filter.js';
import {
  cheapestByGroup,
  configurationName,
  designAccuracyPlots,
  designTestsPlot,
  estimatePlot,
  histogramPlot,
  pngOf,
  standaloneSvg,
} from './plots.js';

const $ = (id) => document.getElementById(id);

// What the page holds: the checked screening's summary and the last
// results, each dropped when the data change.
const state = {
  engine: null,
  data: null,
  estimate: null,
  posterior: null,
  design: null,
  simulated: null,
  charts: {},
};

// --- status, progress and errors ---------------------------------------

function setState(s) {
  document.body.dataset.state = s;
}

function progress(label, fraction) {
  $('progress-label').textContent = label;
  if (fraction === null) $('progress').removeAttribute('value');
  else $('progress').value = fraction;
}

function showError(e) {
  $('error').textContent = e.message;
  $('error-box').hidden = false;
  for (const el of document.querySelectorAll('[aria-invalid="true"]')) el.removeAttribute('aria-invalid');
  const field = e.field && fieldInputs[e.field];
  if (field) $(field).setAttribute('aria-invalid', 'true');
}

function clearError() {
  $('error').textContent = '';
  $('error-box').hidden = true;
  for (const el of document.querySelectorAll('[aria-invalid="true"]')) el.removeAttribute('aria-invalid');
}

// Inputs named by the fields the toolkit's messages name, per form; set
// when a form runs.
let fieldInputs = {};

// Runs a job with progress; the state is "done" or "error" after it.
async function run(job, label) {
  setState('running');
  clearError();
  progress(label, 0);
  const t0 = performance.now();
  try {
    const r = await state.engine.run(job, (l, f) => progress(`${l}…`, f));
    progress(`${label}: done in ${((performance.now() - t0) / 1000).toFixed(2)} s`, 1);
    return r;
  } catch (e) {
    progress(`${label}: refused`, 0);
    throw e;
  }
}

async function attempt(f) {
  try {
    await f();
    setState('done');
  } catch (e) {
    // The engine's errors carry the tool's message and class; anything
    // else is a fault of the page.
    showError(e.kind !== undefined ? e : { message: `internal error (a bug in pairgibbs): ${e.message}` });
    if (e.restarted) {
      // The engine started afresh and holds no screening any more.
      state.data = null;
      forgetResults();
      $('data-summary').hidden = true;
      dataNeeded();
    }
    setState('error');
  }
}

// --- tabs ----------------------------------------------------------------

const tabs = [...document.querySelectorAll('[role="tab"]')];

function selectTab(tab, focus = true) {
  for (const t of tabs) {
    const on = t === tab;
    t.setAttribute('aria-selected', on ? 'true' : 'false');
    t.tabIndex = on ? 0 : -1;
    $(t.getAttribute('aria-controls')).hidden = !on;
  }
  if (focus) tab.focus();
  redrawCharts();
}

for (const t of tabs) {
  t.addEventListener('click', () => selectTab(t));
  t.addEventListener('keydown', (e) => {
    const k = tabs.indexOf(t);
    const to = { ArrowRight: k + 1, ArrowLeft: k - 1, Home: 0, End: tabs.length - 1 }[e.key];
    if (to === undefined) return;
    e.preventDefault();
    selectTab(tabs[(to + tabs.length) % tabs.length]);
  });
}
for (const b of document.querySelectorAll('[data-goto]'))
  b.addEventListener('click', () => selectTab($(b.dataset.goto)));

// --- small helpers ----------------------------------------------------------

function value(id) {
  const el = $(id);
  const text = el.value.trim();
  if (text === '') return null;
  const x = Number(text);
  return Number.isFinite(x) ? x : null;
}

const full = (x) => (x === null || x === undefined ? '' : String(x));
const fixed = (x, digits = 5) => (x === null || x === undefined ? 'n/a' : x.toFixed(digits));
const interval = (iv, digits = 5) => (iv === null || iv === undefined ? 'n/a' : `[${fixed(iv[0], digits)}, ${fixed(iv[1], digits)}]`);
const count = (n) => n.toLocaleString('en-US');

function download(name, parts, type) {
  const url = URL.createObjectURL(new Blob(parts, { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

function csvField(s) {
  const t = String(s);
  return /[",\n\r]/.test(t) ? `"${t.replace(/"/g, '""')}"` : t;
}

const stem = () => (state.data ? state.data.input.replace(/\.[^.]*$/, '') : 'pairgibbs');

function paragraphs(el, text) {
  el.replaceChildren();
  for (const line of text.split('\n').filter((l) => l.trim() !== '')) {
    const p = document.createElement('p');
    p.textContent = line;
    el.appendChild(p);
  }
}

// --- data ----------------------------------------------------------------

function forgetResults() {
  state.estimate = state.posterior = null;
  $('estimate-results').hidden = true;
  $('posterior-results').hidden = true;
  for (const id of ['estimate-table', 'posterior-table']) $(id).tBodies[0].replaceChildren();
  for (const id of ['estimate-plot', 'posterior-plot', 'estimate-note', 'estimate-method', 'posterior-note']) $(id).replaceChildren();
  $('design-from-estimate').disabled = true;
  delete state.charts.estimate;
  delete state.charts.posterior;
}

function dataNeeded() {
  const ready = state.data !== null;
  $('run-estimate').disabled = !ready || !state.engine;
  $('run-posterior').disabled = !ready || !state.engine;
  $('estimate-needs').hidden = ready;
  $('posterior-needs').hidden = ready;
}

// How the summary names a layout's parts: the groups tested first (what
// the estimate counts as its pools), the largest pooled group, and the
// individuals with a test of their own.
function layoutWords(s) {
  switch (s.layout) {
    case 'hierarchical':
      return { layout: `hierarchical, ${s.groups.length + 1} stages (${s.groups.join(', ')}, then individuals)`, units: 'Master pools', largest: 'Largest pool', alone: 'Tested individually' };
    case 'array':
      return { layout: 'array (row and column pools)', units: 'Arrays', largest: 'Largest row or column pool', alone: 'Tested individually' };
    case 'individual':
      return { layout: 'individual tests, no pools', units: '', largest: '', alone: 'Tested individually' };
    default:
      return { layout: 'two-stage (pools, then individuals)', units: 'Pools', largest: 'Largest pool', alone: 'Retested individually' };
  }
}

async function load(name, source, note = '') {
  fieldInputs = {};
  $('data-note').textContent = note;
  state.data = null;
  forgetResults();
  $('data-summary').hidden = true;
  dataNeeded();
  const maxPool = value('max-pool-size');
  const r = await run(
    { type: 'load', name, source, ignoreExtra: $('ignore-extra').checked, maxPoolSize: maxPool && maxPool > 0 ? maxPool : 0 },
    `Reading ${name}`,
  );
  state.data = r.summary;
  const s = r.summary;
  $('data-file').textContent = `${s.input} (${count(r.bytes)} bytes)`;
  $('data-individuals').textContent = count(s.individuals);
  const words = layoutWords(s);
  $('data-layout').textContent = words.layout;
  $('data-pools-label').textContent = words.units;
  $('data-pools').textContent = count(s.pools);
  $('data-largest-label').textContent = words.largest;
  $('data-largest').textContent = count(s.largest_pool);
  $('data-retested-label').textContent = words.alone;
  $('data-retested').textContent = count(s.retested);
  // Individual tests alone: no groups to count.
  for (const id of ['data-pools', 'data-largest']) $(id).hidden = $(`${id}-label`).hidden = s.layout === 'individual';
  $('data-summary').hidden = false;
  dataNeeded();
}

$('screening-file').addEventListener('change', (e) => {
  const f = e.target.files[0];
  // Cleared, so that choosing the same file again reads it again.
  e.target.value = '';
  if (f) attempt(() => load(f.name, f));
});

const zone = $('drop-zone');
zone.addEventListener('dragover', (e) => {
  e.preventDefault();
  zone.classList.add('over');
});
zone.addEventListener('dragleave', () => zone.classList.remove('over'));
zone.addEventListener('drop', (e) => {
  e.preventDefault();
  zone.classList.remove('over');
  const f = e.dataTransfer.files[0];
  if (f) attempt(() => load(f.name, f));
});

// The example's accuracies, as the README runs it.
const exampleAccuracy = { sens1: 0.95, sens2: 0.92, spec1: 0.98, spec2: 0.97 };

$('load-example').addEventListener('click', () =>
  attempt(async () => {
    const text = $('example-csv').textContent.replace(/^\s+/, '');
    for (const [k, v] of Object.entries(exampleAccuracy)) $(k).value = v;
    await load('screening.csv', new TextEncoder().encode(text),
      'The example is examples/screening.csv of the repository; its accuracies, sens 0.95, 0.92 and spec 0.98, 0.97, are filled in on tab 2.');
  }),
);

// --- estimate --------------------------------------------------------------

const accuracyNames = ['sens1', 'sens2', 'spec1', 'spec2'];

function accuracyRequest() {
  const free = accuracyNames.filter((n) => $(`free-${n}`).checked);
  fieldInputs = Object.fromEntries(accuracyNames.map((n) => [n, n]));
  return {
    sens: [value('sens1'), value('sens2')],
    spec: [value('spec1'), value('spec2')],
    free,
  };
}

const meanings = ['negative for both', 'trait 1 only', 'trait 2 only', 'both traits'];

// The table's rows from the tool's JSON: cells, prevalences, then the
// accuracies estimated.
function estimateRows(j) {
  const rows = [];
  for (let k = 0; k < 4; ++k)
    rows.push({
      quantity: `p${j.cells[k]}`,
      meaning: meanings[k],
      group: 'cells',
      estimate: j.estimate[k],
      se: j.se[k],
      wald: j.ci95[k],
      profile: j.ci95_profile[k],
      boundary: j.boundary[k],
      unreliable: j.wald_unreliable[k],
    });
  ['trait1', 'trait2'].forEach((t, k) => {
    const p = j.prevalence[t];
    rows.push({
      quantity: `prev${k + 1}`,
      meaning: `trait ${k + 1} prevalence`,
      group: 'prevalences',
      estimate: p.estimate,
      se: p.se,
      wald: p.ci95,
      profile: p.ci95_profile,
      boundary: false,
      unreliable: j.prevalence_wald_unreliable[k],
    });
  });
  for (const name of j.free || []) {
    const kind = name.slice(0, 4);
    const t = Number(name[4]) - 1;
    rows.push({
      quantity: name,
      meaning: `${kind === 'sens' ? 'sensitivity' : 'specificity'}, trait ${t + 1}`,
      group: 'accuracies',
      estimate: j[kind][t],
      se: j[`${kind}_se`][t],
      wald: j[`${kind}_ci95`][t],
      profile: j[`${kind}_ci95_profile`][t],
      boundary: j.accuracy_boundary[name],
      unreliable: false,
    });
  }
  return rows;
}

function showEstimate(r) {
  const j = JSON.parse(r.output);
  const rows = estimateRows(j);
  state.estimate = { answer: r, json: j, rows };
  const body = $('estimate-table').tBodies[0];
  body.replaceChildren();
  for (const row of rows) {
    const tr = body.insertRow();
    tr.dataset.quantity = row.quantity;
    tr.dataset.estimate = full(row.estimate);
    tr.dataset.se = full(row.se);
    tr.dataset.waldLow = row.wald ? full(row.wald[0]) : '';
    tr.dataset.waldHigh = row.wald ? full(row.wald[1]) : '';
    tr.dataset.profileLow = full(row.profile[0]);
    tr.dataset.profileHigh = full(row.profile[1]);
    const th = document.createElement('th');
    th.scope = 'row';
    th.append(row.quantity, ' ');
    const meaning = document.createElement('span');
    meaning.className = 'meaning';
    meaning.textContent = `(${row.meaning})`;
    th.appendChild(meaning);
    tr.appendChild(th);
    const est = tr.insertCell();
    est.textContent = fixed(row.estimate);
    if (row.boundary) {
      const flag = document.createElement('span');
      flag.className = 'flag';
      flag.textContent = ' (boundary)';
      est.appendChild(flag);
    }
    tr.insertCell().textContent = fixed(row.se);
    tr.insertCell().textContent = interval(row.wald) + (row.unreliable ? ' *' : '');
    tr.insertCell().textContent = interval(row.profile);
  }
  const known = accuracyNames.filter((n) => !(j.free || []).includes(n));
  const acc = { sens1: j.sens[0], sens2: j.sens[1], spec1: j.spec[0], spec2: j.spec[1] };
  $('estimate-flags').textContent =
    (rows.some((x) => x.unreliable) ? '* Wald interval unreliable: the profile interval reaches more than twice as far on one side. ' : '') +
    (known.length ? `Taken as known: ${known.map((n) => `${n} ${acc[n]}`).join(', ')}.` : '');
  // The method lines of the tool's table: everything before the first
  // blank line.
  const method = r.table.split('\n\n')[0];
  const units = { 'two-stage': 'pools', hierarchical: 'master pools', array: 'arrays' }[state.data.layout];
  const where = units ? ` in ${count(j.pools)} ${units}` : ' tested one by one';
  paragraphs($('estimate-method'), `${count(j.individuals)} individuals${where} (${j.input}).\n${method}`);
  paragraphs($('estimate-note'), j.note ? `${j.note}` : '');
  $('estimate-text').textContent = r.table;
  $('estimate-results').hidden = false;
  $('design-from-estimate').disabled = false;
  state.charts.estimate = {
    title: `Exact maximum-likelihood estimates, ${j.input}`,
    caption: document.querySelector('#estimate-chart figcaption').textContent,
    draw: () => [estimatePlot(rows.map((x) => ({
      ...x,
      waldLow: x.wald ? x.wald[0] : NaN,
      waldHigh: x.wald ? x.wald[1] : NaN,
      profileLow: x.profile[0],
      profileHigh: x.profile[1],
    })), $('estimate-plot'))],
    el: $('estimate-plot'),
  };
  redrawCharts();
}

$('estimate-form').addEventListener('submit', (e) => {
  e.preventDefault();
  attempt(async () => {
    state.estimate = null;
    $('estimate-results').hidden = true;
    $('estimate-table').tBodies[0].replaceChildren();
    const request = accuracyRequest();
    const r = await run({ type: 'estimate', request }, 'Estimating');
    showEstimate(r);
  });
});

$('download-estimate-json').addEventListener('click', () =>
  download(`${stem()}-estimate.json`, [state.estimate.answer.output], 'application/json'));

$('download-estimate-csv').addEventListener('click', () => {
  const lines = ['quantity,estimate,se,wald_low,wald_high,profile_low,profile_high,boundary,wald_unreliable'];
  for (const r of state.estimate.rows)
    lines.push([r.quantity, full(r.estimate), full(r.se), r.wald ? full(r.wald[0]) : '', r.wald ? full(r.wald[1]) : '',
      full(r.profile[0]), full(r.profile[1]), r.boundary ? 'true' : 'false', r.unreliable ? 'true' : 'false'].join(','));
  download(`${stem()}-estimate.csv`, [lines.join('\n') + '\n'], 'text/csv');
});

// --- posterior ---------------------------------------------------------------

const pageSize = 25;
const columns = ['id', 'pool', ...numberColumns];

function posteriorNumbers(name) {
  const k = numberColumns.indexOf(name);
  const v = state.posterior.values;
  return (r) => v[6 * r + k];
}

function posteriorTexts(name) {
  const a = name === 'id' ? state.posterior.ids : state.posterior.pools;
  return (r) => a[r];
}

function applyFilter() {
  const P = state.posterior;
  const text = $('posterior-filter').value;
  $('filter-message').textContent = '';
  $('posterior-filter').removeAttribute('aria-invalid');
  let keep;
  try {
    keep = compileFilter(text, posteriorNumbers, posteriorTexts);
  } catch (e) {
    if (!(e instanceof FilterError)) throw e;
    $('filter-message').textContent = `The filter is not understood: ${e.message}.`;
    $('posterior-filter').setAttribute('aria-invalid', 'true');
    return;
  }
  const n = P.ids.length;
  let rows;
  if (!keep) {
    rows = new Uint32Array(n);
    for (let i = 0; i < n; ++i) rows[i] = i;
  } else {
    const picked = new Uint32Array(n);
    let m = 0;
    for (let i = 0; i < n; ++i) if (keep(i)) picked[m++] = i;
    rows = picked.slice(0, m);
  }
  P.rows = rows;
  P.page = 0;
  sortRows();
  showPage();
  state.charts.posterior.draw = histogramDraw;
  redrawCharts();
}

function sortRows() {
  const P = state.posterior;
  if (!P.sortKey) return;
  const dir = P.sortDir === 'ascending' ? 1 : -1;
  if (numberColumns.includes(P.sortKey)) {
    const k = numberColumns.indexOf(P.sortKey);
    const v = P.values;
    P.rows.sort((a, b) => dir * (v[6 * a + k] - v[6 * b + k]) || a - b);
  } else {
    // Ids in natural order ("I2" before "I10"): text before the trailing
    // digits, then their value; found once per column, since a collator
    // takes seconds over 10^6 rows.
    P.keys ??= {};
    if (!P.keys[P.sortKey]) {
      const t = P.sortKey === 'id' ? P.ids : P.pools;
      const stems = new Array(t.length);
      const numbers = new Float64Array(t.length);
      for (let i = 0; i < t.length; ++i) {
        const m = /^(.*?)(\d+)$/.exec(t[i]);
        stems[i] = m ? m[1] : t[i];
        numbers[i] = m ? Number(m[2]) : -1;
      }
      P.keys[P.sortKey] = { stems, numbers };
    }
    const { stems, numbers } = P.keys[P.sortKey];
    P.rows.sort((a, b) =>
      dir * (stems[a] < stems[b] ? -1 : stems[a] > stems[b] ? 1 : numbers[a] - numbers[b]) || a - b);
  }
}

function probability(x) {
  if (x === 0 || x === 1) return String(x);
  return x >= 0.0001 ? x.toFixed(4) : x.toExponential(2);
}

function showPage() {
  const P = state.posterior;
  const body = $('posterior-table').tBodies[0];
  body.replaceChildren();
  const first = P.page * pageSize;
  const last = Math.min(P.rows.length, first + pageSize);
  for (let k = first; k < last; ++k) {
    const r = P.rows[k];
    const tr = body.insertRow();
    tr.dataset.row = r;
    const th = document.createElement('th');
    th.scope = 'row';
    th.textContent = P.ids[r];
    tr.appendChild(th);
    tr.insertCell().textContent = P.pools[r];
    for (let q = 0; q < 6; ++q) {
      const td = tr.insertCell();
      const x = P.values[6 * r + q];
      td.textContent = probability(x);
      td.dataset.value = String(x);
    }
  }
  const pages = Math.max(1, Math.ceil(P.rows.length / pageSize));
  $('page-info').textContent = P.rows.length
    ? `Rows ${count(first + 1)}–${count(last)} of ${count(P.rows.length)} shown by the filter (${count(P.ids.length)} in all); page ${P.page + 1} of ${count(pages)}`
    : `No individual matches the filter (${count(P.ids.length)} in all)`;
  $('page-prev').disabled = P.page === 0;
  $('page-next').disabled = P.page + 1 >= pages;
}

function posteriorHeader() {
  const tr = $('posterior-table').tHead.rows[0];
  tr.replaceChildren();
  for (const c of columns) {
    const th = document.createElement('th');
    th.scope = 'col';
    th.setAttribute('aria-sort', 'none');
    const b = document.createElement('button');
    b.type = 'button';
    // On other layouts "pool" holds the layout's groups joined by "/".
    const groups = state.data.groups;
    const label = c === 'pool' && groups.length && groups.join('/') !== 'pool' ? `pool (${groups.join('/')})` : c;
    b.textContent = label;
    b.setAttribute('aria-label', `${label}: sort`);
    b.addEventListener('click', () => {
      const P = state.posterior;
      P.sortDir = P.sortKey === c && P.sortDir === 'descending' ? 'ascending' : P.sortKey === c ? 'descending' : c === 'id' || c === 'pool' ? 'ascending' : 'descending';
      P.sortKey = c;
      for (const h of tr.cells) h.setAttribute('aria-sort', 'none');
      th.setAttribute('aria-sort', P.sortDir);
      sortRows();
      P.page = 0;
      showPage();
    });
    th.appendChild(b);
    tr.appendChild(th);
  }
}

function histogramDraw() {
  const P = state.posterior;
  const q = $('hist-quantity').value;
  const k = numberColumns.indexOf(q);
  const xs = new Float64Array(P.rows.length);
  for (let i = 0; i < P.rows.length; ++i) xs[i] = P.values[6 * P.rows[i] + k];
  state.charts.posterior.title = `Posterior ${q}, ${P.input}`;
  return [histogramPlot(xs, q, $('hist-log').checked, $('posterior-plot'))];
}

$('run-posterior').addEventListener('click', () =>
  attempt(async () => {
    state.posterior = null;
    $('posterior-results').hidden = true;
    const request = accuracyRequest();
    const r = await run({ type: 'posterior', request }, 'Computing the posterior');
    const { ids, pools } = splitNames(r.names);
    state.posterior = { summary: r.summary, values: r.values, ids, pools, rows: null, page: 0, sortKey: null, sortDir: null, input: state.data.input };
    // The tool's summary, with the accuracies of a joint MLE.
    paragraphs($('posterior-note'), r.summary.note);
    posteriorHeader();
    state.charts.posterior = { caption: $('posterior-plot-caption').textContent, draw: histogramDraw, el: $('posterior-plot') };
    $('posterior-results').hidden = false;
    applyFilter();
  }),
);

$('filter-form').addEventListener('submit', (e) => {
  e.preventDefault();
  if (state.posterior) applyFilter();
});
$('hist-quantity').addEventListener('change', redrawCharts);
$('hist-log').addEventListener('change', redrawCharts);
$('page-prev').addEventListener('click', () => {
  state.posterior.page -= 1;
  showPage();
});
$('page-next').addEventListener('click', () => {
  state.posterior.page += 1;
  showPage();
});

$('download-posterior').addEventListener('click', () =>
  attempt(async () => {
    const r = await run({ type: 'posterior-csv' }, 'Writing the posterior CSV');
    download(`${stem()}-posterior.csv`, [r.bytes], 'text/csv');
  }),
);

// --- design ----------------------------------------------------------------

function designRequest() {
  fieldInputs = {
    cellp1: 'design-p00', cellp2: 'design-p10', cellp3: 'design-p01', cellp4: 'design-p11',
    sens1: 'design-sens1', sens2: 'design-sens2', spec1: 'design-spec1', spec2: 'design-spec2',
  };
  const lo = $('design-min-size').value.trim();
  const hi = $('design-max-size').value.trim();
  const protocols = $('design-protocols').value;
  return {
    cellp: ['p00', 'p10', 'p01', 'p11'].map((c) => value(`design-${c}`)),
    sens: [value('design-sens1'), value('design-sens2')],
    spec: [value('design-spec1'), value('design-spec2')],
    // Every protocol: the largest group compared (the smallest is 1).
    ...(protocols ? { protocols, max_size: value('design-max-size') } : { pool_sizes: `${lo}:${hi}` }),
    pool_cost: value('design-pool-cost'),
    individual_cost: value('design-individual-cost'),
    min_sensitivity: value('design-min-sensitivity'),
  };
}

function sameConfiguration(a, b) {
  return !!a && !!b && a.protocol === b.protocol && a.sizes.join(',') === b.sizes.join(',');
}

// Pool sizes whose expected cost per individual is within 2% of the
// best's: where the choice hardly matters.
const flatShare = 0.02;

function flatSizes(d) {
  const best = d.designs.find((e) => e.pool_size === d.best_pool_size);
  return d.designs.filter((e) => e.cost_per_individual <= best.cost_per_individual * (1 + flatShare)).map((e) => e.pool_size);
}

function designColumns(d) {
  const withCost = d.pool_cost !== 1 || d.individual_cost !== 1;
  const protocols = d.designs.some((e) => e.protocol !== undefined);
  const cols = [];
  if (protocols) {
    cols.push(['protocol', 'protocol', (e) => e.protocol]);
    cols.push(['configuration', 'configuration', (e) => configurationName(e)]);
    cols.push(['largest group', 'largest_pool', (e) => e.largest_pool]);
  } else {
    cols.push(['pool size', 'pool_size', (e) => e.pool_size]);
  }
  cols.push(['tests per individual', 'tests_per_individual', (e) => e.tests_per_individual, 5]);
  if (withCost) cols.push(['cost per individual', 'cost_per_individual', (e) => e.cost_per_individual, 5]);
  if (protocols) cols.push(['pooled tests per individual', 'pooled_tests_per_individual', (e) => e.pooled_tests_per_individual, 5]);
  else cols.push(['P(pool retested)', 'retest_probability', (e) => e.retest_probability, 5]);
  for (const [key, name] of [['sensitivity', 'sensitivity'], ['specificity', 'specificity'], ['ppv', 'PPV'], ['npv', 'NPV']])
    for (const t of [0, 1]) cols.push([`${name}, trait ${t + 1}`, `${key}${t + 1}`, (e) => e[key][t], 4]);
  for (const [key, name] of [['false_positives_per_10000', 'false + per 10,000'], ['false_negatives_per_10000', 'false − per 10,000']])
    for (const t of [0, 1]) cols.push([`${name}, trait ${t + 1}`, `${key.replace('_per_10000', '')}${t + 1}`, (e) => e[key][t], 1]);
  return cols;
}

function showComparison(r, d) {
  const flat = d.near_best;
  state.design = { answer: r, json: d, flat };
  const best = $('design-best');
  best.dataset.poolSize = d.best ? String(d.best.largest_pool) : '';
  best.dataset.protocol = d.best ? d.best.protocol : '';
  best.dataset.configuration = d.best ? configurationName(d.best) : '';
  // The tool's words for the choice: the table's closing lines.
  best.textContent = r.table.trimEnd().split('\n\n').pop().split('\n')[0];
  $('design-flat').textContent = flat.length > 1
    ? `Within ${flatShare * 100}% of the best ${d.pool_cost !== 1 || d.individual_cost !== 1 ? 'cost' : 'tests'} per individual: ${flat.map((e) => `${e.protocol} ${configurationName(e)}`).join(', ')}.`
    : `No other configuration comes within ${flatShare * 100}% of the best.`;
  const cols = designColumns(d);
  const head = $('design-table').tHead;
  head.replaceChildren();
  const htr = head.insertRow();
  for (const [label] of cols) {
    const th = document.createElement('th');
    th.scope = 'col';
    th.textContent = label;
    htr.appendChild(th);
  }
  const body = $('design-table').tBodies[0];
  body.replaceChildren();
  for (const e of cheapestByGroup(d.designs)) {
    const tr = body.insertRow();
    tr.dataset.protocol = e.protocol;
    tr.dataset.configuration = configurationName(e);
    if (sameConfiguration(e, d.best)) tr.className = 'best';
    else if (flat.some((f) => sameConfiguration(f, e))) tr.className = 'flat';
    cols.forEach(([, , get, digits], k) => {
      const v = get(e);
      const cell = k === 0 ? document.createElement('th') : tr.insertCell();
      if (k === 0) {
        cell.scope = 'row';
        tr.appendChild(cell);
      }
      cell.textContent = digits === undefined ? String(v) : v === null ? 'n/a' : v.toFixed(digits);
    });
  }
  $('design-tests-caption').textContent =
    `Expected tests per individual against the largest group tested (a pool, a master pool, an array's side), each protocol at its cheapest configuration for that size; the best configuration ringed. The table lists the same configurations; the JSON and CSV downloads hold all ${d.designs.length}.`;
  $('design-text').textContent = r.table;
  $('design-results').hidden = false;
  state.charts['design-tests'] = {
    title: 'Expected tests per individual by protocol',
    caption: $('design-tests-caption').textContent,
    draw: () => [designTestsPlot(d, flat, $('design-tests-plot'))],
    el: $('design-tests-plot'),
  };
  state.charts['design-accuracy'] = {
    title: 'Accuracy of the calls by protocol',
    caption: document.querySelector('#design-accuracy-chart figcaption').textContent,
    draw: () => designAccuracyPlots(d, $('design-accuracy-plot')).map((p) => p.svg),
    el: $('design-accuracy-plot'),
    grid: true,
  };
  redrawCharts();
}

function showDesign(r) {
  const d = JSON.parse(r.output);
  if (d.protocols) return showComparison(r, d);
  const flat = flatSizes(d);
  state.design = { answer: r, json: d, flat };
  const best = $('design-best');
  best.dataset.poolSize = String(d.best_pool_size);
  // The tool's words for the choice: the table's closing lines.
  const words = r.table.trimEnd().split('\n\n').pop();
  best.textContent = words.replace(/\n/g, ' ');
  const lo = Math.min(...flat), hi = Math.max(...flat);
  $('design-flat').textContent =
    flat.length > 1
      ? `Within ${flatShare * 100}% of the best ${d.pool_cost !== 1 || d.individual_cost !== 1 ? 'cost' : 'tests'} per individual (the shaded flat region): pool sizes ${flat.length === hi - lo + 1 ? `${lo} to ${hi}` : flat.join(', ')}.`
      : `No other pool size comes within ${flatShare * 100}% of the best.`;
  const cols = designColumns(d);
  const head = $('design-table').tHead;
  head.replaceChildren();
  const htr = head.insertRow();
  for (const [label] of cols) {
    const th = document.createElement('th');
    th.scope = 'col';
    th.textContent = label;
    htr.appendChild(th);
  }
  const body = $('design-table').tBodies[0];
  body.replaceChildren();
  for (const e of d.designs) {
    const tr = body.insertRow();
    tr.dataset.poolSize = e.pool_size;
    if (e.pool_size === d.best_pool_size) tr.className = 'best';
    else if (flat.includes(e.pool_size)) tr.className = 'flat';
    cols.forEach(([, , get, digits], k) => {
      const v = get(e);
      const cell = k === 0 ? document.createElement('th') : tr.insertCell();
      if (k === 0) {
        cell.scope = 'row';
        tr.appendChild(cell);
      }
      cell.textContent = digits === undefined ? String(v) : v === null ? 'n/a' : v.toFixed(digits);
    });
  }
  const withCost = d.pool_cost !== 1 || d.individual_cost !== 1;
  $('design-tests-caption').textContent =
    `Expected ${withCost ? 'tests (solid) and cost (dashed)' : 'tests'} per individual against the pool size, pool tests and retests together; the best pool size ringed, the pool sizes within ${flatShare * 100}% of it shaded; the dashed level line is one test per individual.`;
  $('design-text').textContent = r.table;
  $('design-results').hidden = false;
  state.charts['design-tests'] = {
    title: 'Expected tests per individual by pool size',
    caption: $('design-tests-caption').textContent,
    draw: () => [designTestsPlot(d, flat, $('design-tests-plot'))],
    el: $('design-tests-plot'),
  };
  state.charts['design-accuracy'] = {
    title: 'Accuracy of the calls by pool size',
    caption: document.querySelector('#design-accuracy-chart figcaption').textContent,
    draw: () => designAccuracyPlots(d, $('design-accuracy-plot')).map((p) => p.svg),
    el: $('design-accuracy-plot'),
    grid: true,
  };
  redrawCharts();
}

$('design-form').addEventListener('submit', (e) => {
  e.preventDefault();
  attempt(async () => {
    state.design = null;
    $('design-results').hidden = true;
    const request = designRequest();
    const r = await run({ type: 'design', request }, request.protocols ? 'Comparing the protocols' : 'Comparing the pool sizes');
    showDesign(r);
  });
});

$('design-from-estimate').addEventListener('click', () => {
  const j = state.estimate.json;
  ['p00', 'p10', 'p01', 'p11'].forEach((c, k) => ($(`design-${c}`).value = String(j.estimate[k])));
  [0, 1].forEach((t) => {
    $(`design-sens${t + 1}`).value = String(j.sens[t]);
    $(`design-spec${t + 1}`).value = String(j.spec[t]);
  });
  progress(`The design takes the estimate of ${j.input}: its cells and accuracies.`, 1);
});

$('download-design-json').addEventListener('click', () =>
  download('design.json', [state.design.answer.output], 'application/json'));
$('download-design-csv').addEventListener('click', () => {
  const d = state.design.json;
  const cols = designColumns(d);
  const lines = [cols.map(([, key]) => key).join(',')];
  for (const e of d.designs) lines.push(cols.map(([, , get]) => csvField(full(get(e)))).join(','));
  download('design.csv', [lines.join('\n') + '\n'], 'text/csv');
});

// --- simulate ----------------------------------------------------------------

$('simulate-form').addEventListener('submit', (e) => {
  e.preventDefault();
  attempt(async () => {
    state.simulated = null;
    $('simulate-results').hidden = true;
    fieldInputs = {
      cellp1: 'sim-p00', cellp2: 'sim-p10', cellp3: 'sim-p01', cellp4: 'sim-p11',
      sens1: 'sim-sens1', sens2: 'sim-sens2', spec1: 'sim-spec1', spec2: 'sim-spec2',
    };
    const request = {
      individuals: value('sim-individuals'),
      pool_size: value('sim-pool-size'),
      cellp: ['p00', 'p10', 'p01', 'p11'].map((c) => value(`sim-${c}`)),
      sens: [value('sim-sens1'), value('sim-sens2')],
      spec: [value('sim-spec1'), value('sim-spec2')],
      seed: $('sim-seed').value.trim(),
    };
    const r = await run({ type: 'simulate', request }, 'Simulating');
    state.simulated = { bytes: r.bytes, request };
    const s = r.summary;
    $('sim-summary').textContent = `${count(s.individuals)} individuals in pools of ${request.pool_size}, ${count(s.retested)} retested individually (seed ${request.seed}; ${count(s.bytes)} bytes).`;
    $('simulate-results').hidden = false;
  });
});

const simulatedName = () => `simulated-${state.simulated.request.individuals}-seed${state.simulated.request.seed}.csv`;

$('sim-download').addEventListener('click', () => download(simulatedName(), [state.simulated.bytes], 'text/csv'));
$('sim-use').addEventListener('click', () =>
  attempt(async () => {
    const { request } = state.simulated;
    $('sens1').value = request.sens[0];
    $('sens2').value = request.sens[1];
    $('spec1').value = request.spec[0];
    $('spec2').value = request.spec[1];
    // A copy: the worker takes the bytes it is given.
    await load(simulatedName(), state.simulated.bytes.slice(),
      'Simulated on tab 5; the accuracies it was drawn with are filled in on tab 2.');
    selectTab($('tab-data'));
  }),
);

// --- charts --------------------------------------------------------------------

function redrawCharts() {
  for (const c of Object.values(state.charts)) {
    if (!c.el || c.el.closest('[role="tabpanel"]').hidden) continue;
    c.svgs = c.draw();
    c.el.replaceChildren();
    if (c.grid) {
      const g = document.createElement('div');
      g.className = 'small-multiples';
      for (const s of c.svgs) g.appendChild(s);
      c.el.appendChild(g);
    } else for (const s of c.svgs) c.el.appendChild(s);
  }
}

let resizing = null;
window.addEventListener('resize', () => {
  clearTimeout(resizing);
  resizing = setTimeout(redrawCharts, 150);
});

function chartSvg(name) {
  const c = state.charts[name];
  const svgs = c.svgs.map((s) => (s.tagName.toLowerCase() === 'svg' ? s : s.querySelector('svg')));
  return standaloneSvg(svgs, c.title, c.caption);
}

for (const b of document.querySelectorAll('[data-save-svg]'))
  b.addEventListener('click', () => download(`${b.dataset.saveSvg}.svg`, [chartSvg(b.dataset.saveSvg)], 'image/svg+xml'));
for (const b of document.querySelectorAll('[data-save-png]'))
  b.addEventListener('click', () =>
    attempt(async () => download(`${b.dataset.savePng}.png`, [await pngOf(chartSvg(b.dataset.savePng))], 'image/png')));

// --- start ---------------------------------------------------------------------

async function main() {
  dataNeeded();
  const onPage = new URLSearchParams(location.search).get('worker') === '0';
  progress('Starting the engine…', null);
  try {
    state.engine = await startEngine(onPage);
  } catch (e) {
    showError({ message: `internal error (a bug in pairgibbs): the engine did not start: ${e.message}` });
    setState('error');
    return;
  }
  $('version').textContent = state.engine.version;
  $('engine-mode').textContent =
    state.engine.mode === 'worker'
      ? 'The work runs in a background thread (a Web Worker), so the page stays responsive.'
      : 'This browser refused a background thread for this page: the work runs on the page itself, in stages.';
  document.body.dataset.engine = state.engine.mode;
  progress('Ready: choose a screening file, or load the example.', 0);
  dataNeeded();
  setState('ready');
}

main();
