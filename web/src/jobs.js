// jobs.js - the page's work, in stages: run in the Web Worker, or on the
// page itself where the browser refuses a worker, yielding between stages
// so that the page can redraw its progress.

import { EngineError } from './engine.js';

// Stages of each job and their rough share of its time, for the progress
// bar.
const loadStages = [
  ['Reading the file', 0.1],
  ['Handing it to the engine', 0.05],
  ['Parsing and checking the screening', 0.85],
];

async function bytesOf(source) {
  if (source instanceof Uint8Array) return source;
  return new Uint8Array(await source.arrayBuffer());
}

// Runs job {type, ...} on `engine`. progress(label, fraction) reports,
// pause() lets the page breathe between stages. Returns the result and
// the buffers that may be transferred rather than copied.
export async function runJob(engine, job, progress, pause) {
  let done = 0;
  const stage = async (label, share) => {
    progress(label, done);
    done += share;
    await pause();
  };
  switch (job.type) {
    case 'load': {
      await stage(...loadStages[0]);
      const bytes = await bytesOf(job.source);
      await stage(...loadStages[1]);
      engine.read(job.name, bytes, job.ignoreExtra);
      await stage(...loadStages[2]);
      const summary = engine.check(job.maxPoolSize || 0);
      return { result: { summary, bytes: bytes.length } };
    }
    case 'estimate': {
      await stage('Estimating', 1);
      const r = engine.estimate(job.request);
      return { result: r };
    }
    case 'posterior': {
      await stage('Computing the posterior', 0.6);
      const summary = engine.posterior(job.request);
      await stage('Copying the rows', 0.4);
      const values = engine.posteriorValues(summary.individuals);
      const names = engine.names();
      return {
        result: { summary, values, names },
        transfer: [values.buffer, names.buffer],
      };
    }
    case 'posterior-csv': {
      await stage('Writing the CSV', 1);
      const bytes = engine.posteriorCsv();
      return { result: { bytes }, transfer: [bytes.buffer] };
    }
    case 'design': {
      await stage('Computing the design', 1);
      return { result: engine.design(job.request) };
    }
    case 'simulate': {
      await stage('Simulating', 1);
      const r = engine.simulate(job.request);
      return { result: r, transfer: [r.bytes.buffer] };
    }
    default:
      throw new EngineError(`unknown job "${job.type}"`, 5);
  }
}

// An error as plain data, for postMessage.
export function errorData(e) {
  if (e instanceof EngineError)
    return { message: e.message, kind: e.kind, field: e.field };
  // Anything else is a fault of the page, as the tool calls its own.
  return {
    message: `internal error (a bug in pairgibbs): ${e && e.message ? e.message : e}`,
    kind: 5,
    field: '',
  };
}
