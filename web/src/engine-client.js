// engine-client.js - the page's side of the engine: a Web Worker made from
// the engine bundle the page carries, or, where the browser refuses one
// (some do for pages opened from disk), the same bundle run on the page,
// one stage at a time so that the page can redraw between them.

function base64Bytes(text) {
  const s = atob(text.trim());
  const bytes = new Uint8Array(s.length);
  for (let i = 0; i < s.length; ++i) bytes[i] = s.charCodeAt(i);
  return bytes;
}

function engineSource() {
  return document.getElementById('engine-js').textContent;
}

function wasmBytes() {
  return base64Bytes(document.getElementById('engine-wasm').textContent);
}

// One job at a time, in the order asked for.
function serial(runOne) {
  let last = Promise.resolve();
  return (job, onProgress) => {
    const next = last.then(() => runOne(job, onProgress));
    last = next.catch(() => {});
    return next;
  };
}

function startWorker() {
  return new Promise((resolve, reject) => {
    let worker;
    try {
      const url = URL.createObjectURL(new Blob([engineSource()], { type: 'text/javascript' }));
      worker = new Worker(url);
    } catch (e) {
      reject(e);
      return;
    }
    const pending = new Map();
    let nextId = 1;
    let ready = false;
    worker.onerror = (e) => {
      e.preventDefault();
      if (!ready) reject(new Error(e.message || 'the worker did not start'));
      for (const p of pending.values())
        p.reject({ message: `internal error (a bug in pairgibbs): the worker stopped: ${e.message}`, kind: 5 });
      pending.clear();
    };
    worker.onmessage = (e) => {
      const m = e.data;
      if (m.type === 'ready') {
        ready = true;
        resolve({
          mode: 'worker',
          version: m.version,
          run: serial((job, onProgress) =>
            new Promise((res, rej) => {
              const id = nextId++;
              pending.set(id, { resolve: res, reject: rej, onProgress });
              worker.postMessage({ id, job });
            })),
        });
      } else if (m.type === 'failed') {
        reject(new Error(m.error.message));
      } else {
        const p = pending.get(m.id);
        if (!p) return;
        if (m.type === 'progress') p.onProgress(m.label, m.fraction);
        else {
          pending.delete(m.id);
          if (m.type === 'result') p.resolve(m.result);
          else p.reject(m.error);
        }
      }
    };
    const wasm = wasmBytes();
    worker.postMessage({ type: 'init', wasm }, [wasm.buffer]);
  });
}

// A pause long enough for the page to redraw, also where animation frames
// do not come (a hidden tab).
function pause() {
  return new Promise((resolve) => {
    let done = false;
    const go = () => {
      if (!done) {
        done = true;
        setTimeout(resolve, 0);
      }
    };
    requestAnimationFrame(go);
    setTimeout(go, 50);
  });
}

async function startOnPage() {
  if (!globalThis.PairgibbsEngine) {
    const script = document.createElement('script');
    script.textContent = engineSource();
    document.head.appendChild(script);
  }
  const api = globalThis.PairgibbsEngine;
  let engine = await api.start(wasmBytes());
  return {
    mode: 'page',
    version: engine.version(),
    run: serial(async (job, onProgress) => {
      try {
        return (await api.runJob(engine, job, onProgress, pause)).result;
      } catch (e) {
        const error = api.errorData(e);
        // As in the worker: a fresh module after anything but the
        // toolkit's own errors.
        if (error.kind === 5 && !(e instanceof Error && e.name === 'EngineError')) {
          engine = await api.start(wasmBytes());
          error.restarted = true;
        }
        throw error;
      }
    }),
  };
}

// The engine, in a worker unless `onPage` or the browser says no.
export async function startEngine(onPage) {
  if (!onPage) {
    try {
      return await startWorker();
    } catch (e) {
      // Refused (a page from disk in some browsers): run on the page.
    }
  }
  return startOnPage();
}
