// Loads a Chrome trace with the DevTools trace engine and prints, as JSON,
// the complete events it sees per thread: [{tid, events: [[name, ts, dur]]}].
// usage: node check_trace_engine.mjs <trace_engine package dir> <trace.json>
import {pathToFileURL} from 'node:url';
import path from 'node:path';

const [engineDir, tracePath] = process.argv.slice(2);
const {analyzeTrace} = await import(pathToFileURL(path.join(engineDir, 'analyze-trace.mjs')).href);
const {parsedTrace} = await analyzeTrace(tracePath);
const threads = [];
for (const [, processData] of parsedTrace.data.Renderer.processes) {
  for (const [tid, thread] of processData.threads) {
    threads.push({tid, events: thread.entries.map((e) => [e.name, e.ts, e.dur])});
  }
}
console.log(JSON.stringify(threads));
