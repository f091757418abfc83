// engine.js - the toolkit compiled to WebAssembly, as JavaScript calls.
// Each call hands a request to src/wasm_api.cpp and returns its answer: the
// tool's JSON text, CSV bytes and messages. A failing call throws an
// EngineError with the tool's message, its class (1 input, 2 usage, 3 io,
// 4 memory, 5 internal) and the column or parameter at fault.

export class EngineError extends Error {
  constructor(message, kind, field) {
    super(message);
    this.name = 'EngineError';
    this.kind = kind;
    this.field = field || '';
  }
}

// `Module` is the instantiated Emscripten module (createPairgibbsEngine).
export function makeEngine(Module) {
  const M = Module;

  function withString(text, f) {
    const n = M.lengthBytesUTF8(text) + 1;
    const p = M._malloc(n);
    try {
      M.stringToUTF8(text, p, n);
      return f(p);
    } finally {
      M._free(p);
    }
  }

  function answer(status) {
    const text = M.UTF8ToString(M._pg_result(), M._pg_result_size());
    const a = JSON.parse(text);
    if (status !== 0) throw new EngineError(a.error, a.kind, a.field);
    return a;
  }

  // The bulk text of the last call, copied out of the module's memory and
  // freed there.
  function bulk() {
    const p = M._pg_bulk();
    const bytes = M.HEAPU8.slice(p, p + M._pg_bulk_size());
    M._pg_discard();
    return bytes;
  }

  const call = (fn, req) =>
    withString(JSON.stringify(req), (p) => answer(fn(p)));

  return {
    version: () => M.UTF8ToString(M._pg_version()),

    // Takes a screening CSV's bytes (a Uint8Array) named `name`, in any
    // layout the tool reads from one file, for check(); {bytes}.
    read(name, bytes, ignoreExtra = false) {
      const p = M._malloc(Math.max(bytes.length, 1));
      try {
        M.HEAPU8.set(bytes, p);
        return withString(name, (q) =>
          answer(M._pg_read(q, p, bytes.length, ignoreExtra ? 1 : 0)),
        );
      } finally {
        M._free(p);
      }
    },

    // Reads and checks them as the tool does (maxPoolSize 0: its
    // default); {input, layout, groups (the layout's group columns),
    // individuals, pools (as the estimate counts them), largest_pool,
    // retested (tested on their own)}.
    check: (maxPoolSize = 0) => answer(M._pg_check(maxPoolSize)),

    // {sens, spec, free}: {output (estimate --json), table, note}.
    estimate: (req) => call(M._pg_estimate, req),

    // {sens, spec, free}: {individuals, cellp, sens, spec, note}; the rows
    // are read with posteriorValues() and posteriorCsv().
    posterior: (req) => call(M._pg_posterior, req),

    // The posterior's rows, 6 numbers each (p00, p10, p01, p11, p1, p2).
    posteriorValues(n) {
      const p = M._pg_posterior_values();
      return new Float64Array(M.HEAPF64.buffer, p, 6 * n).slice();
    },

    // The posterior as the tool's CSV, as bytes.
    posteriorCsv() {
      answer(M._pg_posterior_csv());
      return bulk();
    },

    // The ids and groups, as bytes: id NUL group NUL, row after row; the
    // group is the pool, or the layout's group values joined by "/".
    names() {
      answer(M._pg_names());
      return bulk();
    },

    // {cellp, sens, spec, pool_sizes, pool_cost, individual_cost,
    // min_sensitivity}: {output (design --json), table}.
    design: (req) => call(M._pg_design, req),

    // {individuals, pool_size, cellp, sens, spec, seed}: the summary and
    // the screening CSV's bytes.
    simulate(req) {
      const summary = call(M._pg_simulate, req);
      return { summary, bytes: bulk() };
    },
  };
}

// The ids and pool ids of names() as two arrays.
export function splitNames(bytes) {
  const parts = new TextDecoder().decode(bytes).split('\0');
  const n = (parts.length - 1) / 2;
  const ids = new Array(n);
  const pools = new Array(n);
  for (let i = 0; i < n; ++i) {
    ids[i] = parts[2 * i];
    pools[i] = parts[2 * i + 1];
  }
  return { ids, pools };
}
