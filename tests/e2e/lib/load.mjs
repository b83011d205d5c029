// Load on the machine for tests of timing faults: some only show when every CPU is busy, where
// the threads of the web view and of the application run in another order.
import os from 'node:os';
import process from 'node:process';
import { startProcess, stopProcess } from './harness.mjs';

// Keeps every CPU busy with a spinning process until the test ends.
export function busyCpus(ctx) {
  const spinners = os.cpus().map((_, i) => startProcess(`spinner ${i}`, process.execPath, ['-e', 'for (;;) {}']));
  ctx.cleanups.push(() => Promise.all(spinners.map((s) => stopProcess(s))));
}
