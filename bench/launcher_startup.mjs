#!/usr/bin/env node
// Start-up of the real launcher to its first painted status, against a bare WebKitGTK window
// showing the same page, as WebKit paints by default and with its CPU painting
// (WEBKIT_SKIA_ENABLE_CPU_RENDERING=1), the fastest this engine paints without a GPU.
//   node bench/launcher_startup.mjs [--build build/dev] [--launcher PATH] [--runs 7]
//
// Both programs show the page built into BUILD/app/ui-dist in a 1120 x 780 window centred on a
// private Xvfb display (with openbox). The launcher (BUILD/app/zarn-launcher, or --launcher, e.g.
// a release build) reads a launcher.toml whose manifest comes from a loopback studio server
// (tools/studio); the bare window (BUILD/bench/bench-bare-page) loads the same files from a loopback
// HTTP server and answers the page's commands at once from replies recorded from the launcher,
// so the only difference is the launcher itself: its start-up, its set-up, its command bridge and
// its real get_status (a manifest fetch). "First painted status" is the moment the realm status
// dot turns to the online colour on the screen: a watcher polls that pixel every 2 ms. A
// calibration run of the automation build finds where the dot is and its colour.
//
// Each run measures, from just before the process is started, the time to that paint, and one
// second later the resident memory (RSS and PSS) of the whole process tree. Then it clicks the
// settings button (real pointer input) and measures the time to the dialog's first frame, the
// first one with its backdrop blur: the same watcher waits for the status dot's colour under the
// dialog's backdrop.
// Runs take the three programs in turn, each round in another order; the medians and their
// ratios against the fastest are printed.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { By } from '../tests/e2e/node_modules/selenium-webdriver/index.js';
import {
  closeSession, invoke, openSession, run, sleep, startDisplay, startDriver, startProcess, stopAll, waitFor, withTimeout,
} from '../tests/e2e/lib/harness.mjs';
import { POLICY } from '../tests/e2e/lib/launcher.mjs';
import { descendants, median, memoryKiB, stopGroup } from './process_tree.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const opt = (name, fallback) => { const i = args.indexOf(name); return i >= 0 ? args[i + 1] : fallback; };
const build = path.resolve(opt('--build', path.join(root, 'build/dev')));
const launcher = path.resolve(opt('--launcher', path.join(build, 'app/zarn-launcher')));
const runs = Number(opt('--runs', 7));
const grabber = path.join(build, 'tests/e2e/screen-grab');
const barePage = path.join(build, 'bench/bench-bare-page');
const pageDir = path.join(build, 'app/ui-dist');

const MIME = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png',
  '.woff2': 'font/woff2', '.woff': 'font/woff', '.svg': 'image/svg+xml' };

// The page's files over loopback HTTP, the entry document with the launcher's policy.
async function servePage() {
  const server = http.createServer((req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = path.join(pageDir, rel === '/' ? 'index.html' : rel);
    if (!file.startsWith(pageDir + path.sep) || !fs.existsSync(file)) {
      res.statusCode = 404;
      res.end();
      return;
    }
    const type = MIME[path.extname(file)] ?? 'application/octet-stream';
    res.setHeader('Content-Type', type);
    if (type === 'text/html') res.setHeader('Content-Security-Policy', POLICY);
    res.end(fs.readFileSync(file));
  });
  server.listen(0, '127.0.0.1');
  await new Promise((r) => server.once('listening', r));
  return { url: `http://127.0.0.1:${server.address().port}/index.html`, close: () => server.close() };
}

async function startStudio(dir) {
  await run('python3', [path.join(root, 'tools/studio/make_root.py'), dir, '--server-status', 'online'], { timeout: 60000 });
  const studio = startProcess('studio', path.join(build, 'tools/studio/studio'), ['--root', dir, '--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  const url = await withTimeout(new Promise((resolve) => {
    let out = '';
    studio.stdout.on('data', (d) => {
      out += d;
      const m = /listening on (http:\S+)/.exec(out);
      if (m) resolve(m[1]);
    });
  }), 10000, 'the studio to listen');
  return url;
}

// Where the status dot is on the screen, its online colour, and the launcher's replies to the
// page's start-up commands, from one session of the automation build.
async function calibrate(display, env) {
  const driverUrl = await startDriver(env);
  const wrapper = path.join(work, 'run-automated.sh');
  fs.writeFileSync(wrapper, `#!/bin/sh\nexec env ZARN_LAUNCHER_CONFIG='${configPath}' XDG_DATA_HOME='${work}/data' '${path.join(build, 'app/zarn-launcher-automated')}' "$@"\n`, { mode: 0o755 });
  const d = await openSession(driverUrl, { binary: wrapper, browserName: 'duv.udizadazerari.videviradize', timeout: 60000 });
  try {
    const dot = await waitFor(async () => {
      const el = await d.findElement(By.css('section[aria-label="Realm status"] span.rounded-full'));
      const cls = await el.getAttribute('class');
      return cls.includes('bg-verdant') ? el.getRect() : null;
    }, 20000, 'the online status');
    const geometry = (await run('xdotool', ['search', '--onlyvisible', '--name', '^Project Zarn$', 'getwindowgeometry', '--shell'], { env })).trim();
    const g = Object.fromEntries(geometry.split('\n').map((l) => l.split('=')));
    const x = Math.round(+g.X + dot.x + dot.width / 2);
    const y = Math.round(+g.Y + dot.y + dot.height / 2);
    // The screen can lag behind the page by seconds in software rendering: wait for the green.
    const colour = await waitFor(async () => {
      const c = (await run(grabber, ['--pixel', String(x), String(y)], { env })).trim().split(/\s+/).map(Number);
      return c[1] > c[0] + 40 && c[1] > c[2] + 20 ? c : null;
    }, 30000, `the online colour at ${x},${y}`);
    const settings = await d.findElement(By.css('button[aria-label="Launcher settings"]')).getRect();
    const button = { x: Math.round(+g.X + settings.x + settings.width / 2), y: Math.round(+g.Y + settings.y + settings.height / 2) };
    await run('xdotool', ['mousemove', button.x, button.y, 'click', '1'].map(String), { env });
    await waitFor(async () => (await d.findElements(By.css('[role="dialog"]'))).length > 0, 20000, 'the settings dialog');
    // The dialog's backdrop darkens and blurs the page behind it: the status dot, watched for
    // the start-up, changes colour with the dialog's first frame.
    await sleep(3000);  // the screen lags behind the page: let the dialog settle
    const dialogColour = (await run(grabber, ['--pixel', String(x), String(y)], { env })).trim().split(/\s+/).map(Number);
    if (!dialogColour.some((v, i) => Math.abs(v - colour[i]) > 40)) {
      throw new Error(`the dialog does not change the colour at ${x},${y}: ${colour} -> ${dialogColour}`);
    }
    console.log(`calibration: status dot at ${x},${y}: ${colour}, ${dialogColour} under the settings dialog`);
    const replies = {};
    for (const command of ['get_app_info', 'get_config', 'get_status']) {
      const r = await invoke(d, command);
      if (!r.ok) throw new Error(`${command}: ${JSON.stringify(r.error)}`);
      replies[command] = r.value;
    }
    return { x, y, colour, replies, button, dialog: { x, y, colour: dialogColour } };
  } finally {
    await closeSession(d);
    await sleep(1000);
  }
}

function bridgeScript(replies) {
  return `(() => {
  const replies = ${JSON.stringify(replies)};
  const copy = (v) => (v === undefined ? null : JSON.parse(JSON.stringify(v)));
  window.__DESKTOP__ = Object.freeze({
    invoke: (command) => (command in replies || command.includes('.'))
      ? Promise.resolve(copy(replies[command])) : Promise.reject('unknown command ' + command),
    listen: () => Promise.resolve(1),
    unlisten: () => Promise.resolve(undefined),
  });
})();`;
}

// Starts a pixel watcher that prints "match EPOCH_MS" once (x, y) shows `colour`.
async function watchPixel(env, { x, y, colour }) {
  const watcher = spawn(grabber, ['--wait-color', x, y, ...colour, 24, 60000].map(String), { env, stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  watcher.stdout.on('data', (d) => { out += d; });
  await waitFor(() => out.includes('ready'), 10000, 'the pixel watcher');
  const match = (what) => new Promise((resolve, reject) => {
    const check = () => {
      const m = /match ([\d.]+)/.exec(out);
      if (m) resolve(Number(m[1]));
    };
    check();
    watcher.stdout.on('data', check);
    watcher.on('exit', () => { check(); reject(new Error(`${what} never painted`)); });
  });
  return { match, stop: () => watcher.kill() };
}

const now = () => performance.timeOrigin + performance.now();

async function once({ label, env, run: [binary, argv] }, spot) {
  // The previous run's window must be gone from that spot, or the watcher would see it.
  await waitFor(async () => {
    const c = (await run(grabber, ['--pixel', String(spot.x), String(spot.y)], { env })).trim().split(/\s+/).map(Number);
    return c.some((v, i) => Math.abs(v - spot.colour[i]) > 24);
  }, 10000, 'the screen to clear');
  const status = await watchPixel(env, spot);
  const t0 = now();
  const child = spawn(binary, argv, { env, detached: true, stdio: ['ignore', 'ignore', 'ignore'] });
  const exited = new Promise((_, reject) => child.on('exit', (code) => reject(new Error(`${path.basename(binary)} exited with ${code}`))));
  exited.catch(() => {});
  let dialog;
  try {
    const paint = await withTimeout(Promise.race([status.match(`${label}: the status`), exited]), 60000,
      `${path.basename(binary)} to paint its status`) - t0;
    await sleep(1000);
    const pids = descendants(child.pid);
    const memory = memoryKiB(pids);
    dialog = await watchPixel(env, spot.dialog);
    const t1 = now();
    await run('xdotool', ['mousemove', spot.button.x, spot.button.y, 'click', '1'].map(String), { env });
    const settings = await withTimeout(Promise.race([dialog.match(`${label}: the settings dialog`), exited]), 60000,
      `${path.basename(binary)} to paint its settings dialog`) - t1;
    return { paint, settings, ...memory, processes: pids.length };
  } finally {
    status.stop();
    dialog?.stop();
    await stopGroup(child);
    await sleep(500);  // the web processes go with their parent
  }
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zarn-bench-startup-'));
const configPath = path.join(work, 'launcher.toml');
let page;
try {
  const studioUrl = await startStudio(path.join(work, 'studio'));
  fs.writeFileSync(configPath, `manifest_url = "${studioUrl}/{channel}/manifest.json"\nclient_path = "client"\n`);
  const display = await startDisplay();
  const env = { ...display.env, HOME: work, ZARN_LAUNCHER_CONFIG: configPath, XDG_DATA_HOME: path.join(work, 'data'),
    XDG_CACHE_HOME: path.join(work, 'cache'), XDG_CONFIG_HOME: path.join(work, 'config') };
  delete env.ASAN_OPTIONS;
  const spot = await calibrate(display, env);
  const scriptFile = path.join(work, 'bridge.js');
  fs.writeFileSync(scriptFile, bridgeScript(spot.replies));
  page = await servePage();
  const cpuEnv = { ...env, WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1' };
  const programs = {
    launcher: { label: 'launcher', run: [launcher, []], env },
    // The player's own setting wins: this is the launcher as it painted before it chose.
    launcherDefault: { label: 'launcher, WebKit default', run: [launcher, []], env: { ...env, WEBKIT_SKIA_ENABLE_CPU_RENDERING: '0' } },
    bare: { label: 'bare WebKit', run: [barePage, [page.url, scriptFile]], env },
    bareCpu: { label: 'bare, CPU', run: [barePage, [page.url, scriptFile]], env: cpuEnv },
  };
  const names = Object.keys(programs);

  const results = Object.fromEntries(names.map((n) => [n, []]));
  for (const n of names) await once(programs[n], spot);  // warm the disk cache
  for (let i = 0; i < runs; i++) {
    const order = names.map((_, k) => names[(k + i) % names.length]);
    for (const n of order) results[n].push(await once(programs[n], spot));
  }
  const rows = Object.fromEntries(names.map((n) => {
    const r = results[n];
    return [n, { paint: median(r.map((x) => x.paint)), settings: median(r.map((x) => x.settings)),
      rss: median(r.map((x) => x.rss)) / 1024, pss: median(r.map((x) => x.pss)) / 1024,
      processes: median(r.map((x) => x.processes)) }];
  }));
  const fastest = (key) => Math.min(...names.map((n) => rows[n][key]));
  const fmt = (x) => x.toFixed(0).padStart(7);
  const ratio = (x, key) => (x / fastest(key)).toFixed(2).padStart(5);
  console.log(`launcher start-up to the first painted status, then to the settings dialog's first frame, median of ${runs} runs each`);
  console.log(`  launcher: ${launcher}; load average ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  console.log(`${''.padEnd(25)}  status painted         settings dialog     RSS MiB   PSS MiB  processes`);
  for (const n of names) {
    const r = rows[n];
    console.log(`${programs[n].label.padEnd(25)} ${fmt(r.paint)} ms  ${ratio(r.paint, 'paint')}×   ${fmt(r.settings)} ms  ${ratio(r.settings, 'settings')}×  ${fmt(r.rss)}   ${fmt(r.pss)}   ${String(r.processes).padStart(6)}`);
  }
  console.log('(ratios against the fastest)');
  console.log('all runs (status ms / dialog ms / PSS MiB):');
  for (const n of names) {
    console.log(`  ${programs[n].label}: ${results[n].map((x) => `${x.paint.toFixed(0)}/${x.settings.toFixed(0)}/${(x.pss / 1024).toFixed(0)}`).join('  ')}`);
  }
} finally {
  page?.close();
  await stopAll();
  fs.rmSync(work, { recursive: true, force: true });
}
