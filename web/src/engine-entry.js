// engine-entry.js - the engine bundle: the Emscripten module, the calls
// over it and the jobs. In a Web Worker it answers the page's messages;
// on the page itself (where a worker is refused) it defines
// globalThis.PairgibbsEngine for the page to run the same jobs.
import createPairgibbsEngine from 'pairgibbs-wasm-glue';

import { makeEngine } from './engine.js';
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
  self.onmessage = async (e) => {
    const m = e.data;
    if (m.type === 'init') {
      try {
        engine = await start(m.wasm);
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
      self.postMessage({ type: 'error', id, error: errorData(err) });
    }
  };
} else {
  globalThis.PairgibbsEngine = { start, runJob, errorData };
}
