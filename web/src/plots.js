// plots.js - the page's charts, drawn by Observable Plot as SVG, and their
// export as stand-alone SVG and PNG files with their title and caption.

import * as Plot from '@observablehq/plot';

const trait = { 'trait 1': '#1b5e9e', 'trait 2': '#a34712' };
const dash = { 'trait 1': null, 'trait 2': '6,3' };
const marginBottom = 44;
const style = { fontSize: '13px', fontFamily: 'system-ui, sans-serif', color: '#1a1a1a', background: '#ffffff' };

function width(el, fallback) {
  const w = el && el.clientWidth;
  return Math.max(320, Math.min(w || fallback, 900));
}

// Estimates with profile and Wald intervals, one row per quantity (cells,
// prevalences, then any estimated accuracies), on one scale of
// probability.
export function estimatePlot(rows, el) {
  const data = rows.map((r) => ({ ...r, label: `${r.quantity}  ${r.meaning}` }));
  const wald = data.filter((d) => Number.isFinite(d.waldLow));
  // A line between groups.
  const breaks = data.filter((d, k) => k > 0 && data[k - 1].group !== d.group).map((d) => d.label);
  return Plot.plot({
    width: Math.min(width(el, 760), 760),
    height: 60 + 34 * rows.length,
    marginLeft: 190,
    marginRight: 20,
    style,
    marginBottom,
    x: { domain: [0, 1], label: 'probability', grid: true, labelAnchor: 'center', labelArrow: 'none' },
    y: { label: null, domain: data.map((d) => d.label), padding: 0.3 },
    marks: [
      Plot.tickY(breaks, { y: (d) => d, stroke: '#8a94a3', strokeDasharray: '2,3', dy: -17 }),
      Plot.link(data, {
        x1: 'profileLow', x2: 'profileHigh', y1: 'label', y2: 'label',
        stroke: '#5b8cc8', strokeWidth: 10, strokeLinecap: 'butt',
      }),
      Plot.link(wald, { x1: 'waldLow', x2: 'waldHigh', y1: 'label', y2: 'label', stroke: '#1a1a1a', strokeWidth: 1.5 }),
      Plot.tickX(wald, { x: 'waldLow', y: 'label', stroke: '#1a1a1a', strokeWidth: 1.5 }),
      Plot.tickX(wald, { x: 'waldHigh', y: 'label', stroke: '#1a1a1a', strokeWidth: 1.5 }),
      // Dark with a white rim, to stand out on the bars and off them; a
      // boundary cell's hollow.
      Plot.dot(data, {
        x: 'estimate', y: 'label', r: 5.5, strokeWidth: 1.5,
        stroke: (d) => (d.boundary ? '#10325c' : '#ffffff'),
        fill: (d) => (d.boundary ? '#ffffff' : '#10325c'),
        title: (d) => `${d.quantity}: ${d.estimate}`,
      }),
    ],
  });
}

// Counts of individuals by posterior probability.
export function histogramPlot(values, quantity, logCounts, el) {
  return Plot.plot({
    width: width(el, 520),
    height: 300,
    marginLeft: 60,
    style,
    marginBottom,
    x: { domain: [0, 1], label: `posterior probability, ${quantity}`, labelAnchor: 'center', labelArrow: 'none' },
    // Powers of ten as ticks: the scale's own would crowd at the top.
    y: logCounts
      ? { type: 'symlog', label: 'individuals (logarithmic scale)', grid: true, labelArrow: 'none',
          ticks: [1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7].filter((t) => t <= 10 * values.length),
          tickFormat: (d) => d.toLocaleString('en-US') }
      : { label: 'individuals', grid: true, labelArrow: 'none' },
    marks: [
      Plot.rectY(values, Plot.binX({ y: 'count' }, { x: (d) => d, thresholds: 20, domain: [0, 1], fill: '#1b4f8f', inset: 0.5 })),
      Plot.ruleY([0]),
    ],
  });
}

// The design's entries grouped by protocol (one group when the entries
// name none).
function byProtocol(designs) {
  const m = new Map();
  for (const d of designs) {
    const p = d.protocol ?? '';
    if (!m.has(p)) m.set(p, []);
    m.get(p).push(d);
  }
  return m;
}

// A configuration as the tool names it: "16,4,1", "10x10", "5".
export function configurationName(e) {
  return e.protocol === 'array' ? e.sizes.join('x') : e.sizes.join(',');
}

// Every protocol: per protocol, its cheapest configuration at each
// largest group size, as the table and the plots show them.
export function cheapestByGroup(designs) {
  const best = new Map();
  for (const e of designs) {
    const key = `${e.protocol} ${e.largest_pool}`;
    const b = best.get(key);
    if (!b || e.cost_per_individual < b.cost_per_individual) best.set(key, e);
  }
  return [...best.values()];
}

const protocolColour = { 'two-stage': '#1a1a1a', hierarchical: '#a34712', array: '#1b5e9e', individual: '#2e7d32' };

// Every protocol: tests (or cost) per individual against the largest group
// tested, one line per protocol through its cheapest configuration at each
// size; the best configuration ringed.
function comparisonTestsPlot(design, el) {
  const withCost = design.pool_cost !== 1 || design.individual_cost !== 1;
  const key = withCost ? 'cost_per_individual' : 'tests_per_individual';
  const data = cheapestByGroup(design.designs).map((e) => ({
    x: e.largest_pool, value: e[key], protocol: e.protocol, name: `${e.protocol} ${configurationName(e)}` }));
  const best = design.best;
  return Plot.plot({
    width: width(el, 860),
    height: 340,
    marginLeft: 60,
    marginRight: 110,
    style,
    marginBottom,
    x: { label: 'largest group tested (pool, master pool, array side)', labelAnchor: 'center', labelArrow: 'none', nice: false },
    y: { label: withCost ? 'expected cost per individual' : 'expected tests per individual', grid: true, nice: true, labelArrow: 'none' },
    marks: [
      Plot.ruleY([1], { stroke: '#8a94a3', strokeDasharray: '4,3' }),
      Plot.line(data, { x: 'x', y: 'value', z: 'protocol', stroke: (d) => protocolColour[d.protocol], strokeWidth: 2 }),
      Plot.dot(data, { x: 'x', y: 'value', z: 'protocol', fill: (d) => protocolColour[d.protocol], r: 2.5,
        title: (d) => `${d.name}: ${d.value}` }),
      Plot.text(data, Plot.selectLast({ x: 'x', y: 'value', z: 'protocol', text: 'protocol', dx: 6, textAnchor: 'start',
        fill: (d) => protocolColour[d.protocol] })),
      ...(best ? [
        Plot.dot([best], { x: 'largest_pool', y: key, r: 7, stroke: '#a34712', strokeWidth: 2.5, fill: 'none' }),
        Plot.text([best], { x: 'largest_pool', y: key, text: () => `best: ${best.protocol} ${configurationName(best)}`,
          dy: -14, fill: '#a34712', fontWeight: 'bold' }),
      ] : []),
    ],
  });
}

function flatBands(sizes) {
  const bands = [];
  for (const k of [...sizes].sort((a, b) => a - b)) {
    const last = bands[bands.length - 1];
    if (last && k === last.x2 + 0.5) last.x2 = k + 0.5;
    else bands.push({ x1: k - 0.5, x2: k + 0.5 });
  }
  return bands;
}

// Expected tests (and cost, when the costs are not 1 and 1) per individual
// against the pool size; the best size marked, the flat region shaded.
export function designTestsPlot(design, flat, el) {
  if (design.protocols) return comparisonTestsPlot(design, el);
  const withCost = design.pool_cost !== 1 || design.individual_cost !== 1;
  const groups = byProtocol(design.designs);
  const lines = [];
  for (const [protocol, entries] of groups) {
    const name = protocol ? `${protocol}: ` : '';
    for (const e of entries) {
      lines.push({ pool_size: e.pool_size, value: e.tests_per_individual, series: `${name}tests` });
      if (withCost) lines.push({ pool_size: e.pool_size, value: e.cost_per_individual, series: `${name}cost` });
    }
  }
  const best = design.best_pool_size;
  const bestEntry = design.designs.find((e) => e.pool_size === best);
  const bestValue = withCost ? bestEntry.cost_per_individual : bestEntry.tests_per_individual;
  return Plot.plot({
    width: width(el, 860),
    height: 340,
    marginLeft: 60,
    marginRight: 110,
    style,
    marginBottom,
    x: { label: 'pool size (individuals per pool)', labelAnchor: 'center', labelArrow: 'none', nice: false },
    y: { label: withCost ? 'expected tests or cost per individual' : 'expected tests per individual', grid: true, nice: true, labelArrow: 'none' },
    marks: [
      Plot.rect(flatBands(flat), { x1: 'x1', x2: 'x2', fill: '#dfe9f6' }),
      Plot.ruleY([1], { stroke: '#8a94a3', strokeDasharray: '4,3' }),
      Plot.line(lines, { x: 'pool_size', y: 'value', z: 'series', stroke: '#1b4f8f', strokeWidth: 2,
        strokeDasharray: (d) => (d.series.endsWith('cost') ? '6,3' : null) }),
      Plot.dot(lines, { x: 'pool_size', y: 'value', z: 'series', fill: '#1b4f8f', r: 2.5,
        title: (d) => `pool size ${d.pool_size}: ${d.value}` }),
      Plot.text(lines, Plot.selectLast({ x: 'pool_size', y: 'value', z: 'series', text: 'series', dx: 6, textAnchor: 'start', fill: '#1a1a1a' })),
      Plot.ruleX([best], { stroke: '#a34712', strokeWidth: 1.5 }),
      Plot.dot([{ x: best, y: bestValue }], { x: 'x', y: 'y', r: 6, stroke: '#a34712', strokeWidth: 2.5, fill: 'none' }),
      Plot.text([best], {
        x: (d) => d, frameAnchor: 'top', text: () => `best: ${best}`, dy: 4, dx: 5, textAnchor: 'start', lineAnchor: 'top',
        fill: '#a34712', fontWeight: 'bold',
      }),
    ],
  });
}

const measures = [
  ['sensitivity', 'sensitivity'],
  ['specificity', 'specificity'],
  ['ppv', 'PPV (positive predictive value)'],
  ['npv', 'NPV (negative predictive value)'],
];

// One small chart per measure: both traits against the pool size.
export function designAccuracyPlots(design, el) {
  if (design.protocols) return comparisonAccuracyPlots(design, el);
  const best = design.best_pool_size;
  const groups = byProtocol(design.designs);
  return measures.map(([key, title]) => {
    const data = [];
    for (const [protocol, entries] of groups)
      for (const e of entries)
        for (const t of [0, 1]) {
          const v = e[key][t];
          if (v === null) continue;
          data.push({ pool_size: e.pool_size, value: v, series: `${protocol ? `${protocol}: ` : ''}trait ${t + 1}`, trait: `trait ${t + 1}` });
        }
    return {
      title,
      svg: Plot.plot({
        width: Math.max(300, Math.min((el && el.clientWidth ? el.clientWidth / 2 - 24 : 420), 480)),
        height: 240,
        marginLeft: 56,
        marginRight: 60,
        style,
    marginBottom,
        x: { label: 'pool size', labelAnchor: 'center', labelArrow: 'none' },
        y: { label: title, grid: true, labelArrow: 'none', nice: true },
        marks: [
          Plot.ruleX([best], { stroke: '#a34712', strokeWidth: 1.5 }),
          Plot.line(data, { x: 'pool_size', y: 'value', z: 'series', stroke: (d) => trait[d.trait], strokeWidth: 2,
            strokeDasharray: (d) => dash[d.trait] }),
          Plot.text(data, Plot.selectLast({ x: 'pool_size', y: 'value', z: 'series', text: 'trait', dx: 5, textAnchor: 'start',
            fill: (d) => trait[d.trait] })),
        ],
      }),
    };
  });
}

// Every protocol: one small chart per measure, each protocol's line (trait
// 1 solid, trait 2 dashed) through its cheapest configuration at each
// largest group size.
function comparisonAccuracyPlots(design, el) {
  const entries = cheapestByGroup(design.designs);
  return measures.map(([key, title]) => {
    const data = [];
    for (const e of entries)
      for (const t of [0, 1]) {
        const v = e[key][t];
        if (v === null) continue;
        data.push({ x: e.largest_pool, value: v, protocol: e.protocol, trait: `trait ${t + 1}`,
          series: `${e.protocol}, trait ${t + 1}` });
      }
    return {
      title,
      svg: Plot.plot({
        width: Math.max(300, Math.min((el && el.clientWidth ? el.clientWidth / 2 - 24 : 420), 480)),
        height: 240,
        marginLeft: 56,
        marginRight: 90,
        style,
        marginBottom,
        x: { label: 'largest group tested', labelAnchor: 'center', labelArrow: 'none' },
        y: { label: title, grid: true, labelArrow: 'none', nice: true },
        marks: [
          Plot.line(data, { x: 'x', y: 'value', z: 'series', stroke: (d) => protocolColour[d.protocol], strokeWidth: 2,
            strokeDasharray: (d) => dash[d.trait] }),
          Plot.text(data, Plot.selectLast({ x: 'x', y: 'value', z: 'series', text: 'protocol', dx: 5, textAnchor: 'start',
            fill: (d) => protocolColour[d.protocol] })),
        ],
      }),
    };
  });
}

// --- export ------------------------------------------------------------

const svgNS = 'http://www.w3.org/2000/svg';

function wrap(text, perLine) {
  const lines = [];
  let line = '';
  for (const w of text.split(/\s+/)) {
    if (line && (line + ' ' + w).length > perLine) {
      lines.push(line);
      line = w;
    } else line = line ? `${line} ${w}` : w;
  }
  if (line) lines.push(line);
  return lines;
}

// The chart's SVG elements with a title above and the caption below, as
// one stand-alone SVG document.
export function standaloneSvg(svgs, title, caption) {
  const parts = svgs.map((s) => ({ s, w: Number(s.getAttribute('width')), h: Number(s.getAttribute('height')) }));
  const perRow = parts.length > 1 ? 2 : 1;
  const cellW = Math.max(...parts.map((p) => p.w));
  const cellH = Math.max(...parts.map((p) => p.h));
  const w = perRow * cellW + (perRow - 1) * 16;
  const captionLines = caption ? wrap(caption, Math.floor(w / 7)) : [];
  const top = title ? 34 : 8;
  const rows = Math.ceil(parts.length / perRow);
  const h = top + rows * cellH + 10 + captionLines.length * 18 + 8;
  const root = document.createElementNS(svgNS, 'svg');
  root.setAttribute('xmlns', svgNS);
  root.setAttribute('width', w);
  root.setAttribute('height', h);
  root.setAttribute('viewBox', `0 0 ${w} ${h}`);
  root.setAttribute('font-family', 'system-ui, sans-serif');
  const bg = document.createElementNS(svgNS, 'rect');
  bg.setAttribute('width', w);
  bg.setAttribute('height', h);
  bg.setAttribute('fill', '#ffffff');
  root.appendChild(bg);
  if (title) {
    const t = document.createElementNS(svgNS, 'text');
    t.setAttribute('x', 8);
    t.setAttribute('y', 22);
    t.setAttribute('font-size', 16);
    t.setAttribute('font-weight', 'bold');
    t.setAttribute('fill', '#1a1a1a');
    t.textContent = title;
    root.appendChild(t);
  }
  parts.forEach((p, k) => {
    const c = p.s.cloneNode(true);
    c.setAttribute('x', (k % perRow) * (cellW + 16));
    c.setAttribute('y', top + Math.floor(k / perRow) * cellH);
    root.appendChild(c);
  });
  captionLines.forEach((line, k) => {
    const t = document.createElementNS(svgNS, 'text');
    t.setAttribute('x', 8);
    t.setAttribute('y', top + rows * cellH + 22 + k * 18);
    t.setAttribute('font-size', 13);
    t.setAttribute('fill', '#4a4a4a');
    t.textContent = line;
    root.appendChild(t);
  });
  return new XMLSerializer().serializeToString(root);
}

// The SVG text drawn at twice its size into a PNG.
export function pngOf(svgText) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => {
      const scale = 2;
      const canvas = document.createElement('canvas');
      canvas.width = img.width * scale;
      canvas.height = img.height * scale;
      const ctx = canvas.getContext('2d');
      ctx.scale(scale, scale);
      ctx.drawImage(img, 0, 0);
      canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('the browser made no PNG'))), 'image/png');
    };
    img.onerror = () => reject(new Error('the browser could not draw the SVG'));
    img.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svgText)}`;
  });
}
