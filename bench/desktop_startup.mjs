#!/usr/bin/env node
// Start-up cost of the desktop framework against a bare WebKitGTK window (BUILD/bench/bench-bare-page)
// showing the same page.
//   node bench/desktop_startup.mjs [--build build/dev] [--runs 7]
// Each run starts one program on a private Xvfb display and measures, from just before the
// process is started: the page's first script, its first paint (a frame after the first
// animation frame), and one second after that the resident memory (RSS and PSS) of the whole
// process tree. Runs alternate between the two programs; the medians and their ratios are printed.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { sleep, startDisplay, stopAll, withTimeout } from '../tests/e2e/lib/harness.mjs';
import { descendants, median, memoryKiB, stopGroup } from './process_tree.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const opt = (name, fallback) => { const i = args.indexOf(name); return i >= 0 ? args[i + 1] : fallback; };
const build = path.resolve(opt('--build', path.join(root, 'build/dev')));
const runs = Number(opt('--runs', 7));
const appDir = path.join(build, 'lib/desktop/tests/app');
const page = pathToFileURL(path.join(root, 'lib/desktop/tests/app/page/index.html')).href;

const programs = {
  bare: [path.join(build, 'bench/bench-bare-page'), [page]],
  framework: [path.join(appDir, 'desktop-test-app'), ['--bench']],
};

async function once(env, [binary, argv]) {
  const t0 = performance.timeOrigin + performance.now();
  const child = spawn(binary, argv, { env, detached: true, stdio: ['ignore', 'pipe', 'ignore'] });
  try {
    const marks = await withTimeout(new Promise((resolve, reject) => {
      let out = '';
      child.stdout.on('data', (d) => {
        out += d;
        const m = /marks ([\d.]+) ([\d.]+)/.exec(out);
        if (m) resolve({ script: Number(m[1]) - t0, paint: Number(m[2]) - t0 });
      });
      child.on('exit', (code) => reject(new Error(`${path.basename(binary)} exited with ${code}`)));
    }), 30000, `${path.basename(binary)} to paint`);
    await sleep(1000);
    const pids = descendants(child.pid);
    return { ...marks, ...memoryKiB(pids), processes: pids.length };
  } finally {
    await stopGroup(child);
    await sleep(300);
  }
}

try {
  const display = await startDisplay();
  const results = { bare: [], framework: [] };
  await once(display.env, programs.bare);  // warm the disk cache for both
  await once(display.env, programs.framework);
  for (let i = 0; i < runs; i++) {
    for (const name of i % 2 ? ['framework', 'bare'] : ['bare', 'framework']) {
      results[name].push(await once(display.env, programs[name]));
    }
  }
  const row = (name) => {
    const r = results[name];
    return { script: median(r.map((x) => x.script)), paint: median(r.map((x) => x.paint)),
      rss: median(r.map((x) => x.rss)) / 1024, pss: median(r.map((x) => x.pss)) / 1024, processes: median(r.map((x) => x.processes)) };
  };
  const bare = row('bare'), fw = row('framework');
  const fmt = (x) => x.toFixed(0).padStart(7);
  console.log(`desktop start-up, median of ${runs} runs each (${build})`);
  console.log('              first script  first paint   RSS MiB   PSS MiB  processes');
  for (const [name, r] of [['bare WebKit', bare], ['framework', fw]]) {
    console.log(`${name.padEnd(12)} ${fmt(r.script)} ms   ${fmt(r.paint)} ms  ${fmt(r.rss)}   ${fmt(r.pss)}   ${String(r.processes).padStart(6)}`);
  }
  const ratio = (a, b) => (a / b).toFixed(3);
  console.log(`ratio        ${ratio(fw.script, bare.script).padStart(7)}      ${ratio(fw.paint, bare.paint).padStart(7)}     ${ratio(fw.rss, bare.rss).padStart(7)}   ${ratio(fw.pss, bare.pss).padStart(7)}`);
  console.log('all runs (script/paint ms, PSS MiB):');
  for (const name of ['bare', 'framework']) {
    console.log(`  ${name}: ${results[name].map((x) => `${x.script.toFixed(0)}/${x.paint.toFixed(0)}/${(x.pss / 1024).toFixed(0)}`).join('  ')}`);
  }
} finally {
  await stopAll();
}
