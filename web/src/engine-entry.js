// engine-entry.js - the engine bundle: the Emscripten module, the calls
// over it and the jobs. In a Web Worker it answers the page's messages;
// on the page itself (where a worker is refused) it defines
// globalThis.PairgibbsEngine for the page to run the same jobs.
import createPairgibbsEngine from 'pairgibbs-wasm-glue';

import { EngineError, makeEngine } from './engine.js';
import { errorData, runJob } from './jobs.js';

async function start(wasmBinary) {
  // Output of the C++ side goes nowhere: every answer comes back as text.
  const M = await createPairgibbsEngine({ wasmBinary, print() {}, printErr() {} });
  return makeEngine(M);
}

const inWorker =
  typeof WorkerGlobalScope !== 'undefined' && self instanceof WorkerGlobalScope;

if (inWorker) {
  let engine = null;
  let wasm = null;
  self.onmessage = async (e) => {
    const m = e.data;
    if (m.type === 'init') {
      try {
        wasm = m.wasm;
        engine = await start(wasm);
        self.postMessage({ type: 'ready', version: engine.version() });
      } catch (err) {
        self.postMessage({ type: 'failed', error: errorData(err) });
      }
      return;
    }
    const { id, job } = m;
    try {
      const progress = (label, fraction) =>
        self.postMessage({ type: 'progress', id, label, fraction });
      const { result, transfer } = await runJob(engine, job, progress, async () => {});
      self.postMessage({ type: 'result', id, result }, transfer || []);
    } catch (err) {
      const error = errorData(err);
      // Not one of the toolkit's errors: the module may be broken (an
      // abort), so a fresh one takes its place, without the screening.
      if (!(err instanceof EngineError)) {
        engine = await start(wasm);
        error.restarted = true;
      }
      self.postMessage({ type: 'error', id, error });
    }
  };
} else {
  globalThis.PairgibbsEngine = { start, runJob, errorData };
}
