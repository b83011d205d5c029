// What the start-up benchmarks measure of a program once it is up, and how they end it: the
// whole process tree counts, since WebKit draws and runs scripts in child processes of its own.
import fs from 'node:fs';
import { withTimeout } from '../tests/e2e/lib/harness.mjs';

// `pid` and every process below it, from the parent links in /proc.
export function descendants(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch { /* gone */ }
  }
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...(children.get(all[i]) ?? []));
  return all;
}

// The summed resident (RSS) and proportional (PSS) memory of the processes, in KiB.
export function memoryKiB(pids) {
  let rss = 0, pss = 0;
  for (const pid of pids) {
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
    } catch { /* gone or a kernel thread */ }
  }
  return { rss, pss };
}

// Ends a program started with `detached: true` and its whole process group: SIGTERM, then
// SIGKILL when it has not exited within five seconds.
export async function stopGroup(child) {
  try { process.kill(-child.pid, 'SIGTERM'); } catch { /* gone */ }
  await withTimeout(new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.on('exit', r))), 5000, 'exit').catch(() => {
    try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ }
  });
}

export const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2; };
