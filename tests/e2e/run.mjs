#!/usr/bin/env node
// Runs the end-to-end test files (*.test.mjs in this folder, or those named on the command
// line) against binaries of a build folder:
//   node tests/e2e/run.mjs --build build/asan [file.test.mjs ...]
// It re-runs itself inside a private D-Bus session, starts Xvfb, openbox and WebKitWebDriver,
// runs every test with a time-out, saves screenshots (PNG) under BUILD/e2e-screenshots, stops
// everything it started and exits non-zero when a test failed.
//
// A test file exports `tests`: a list of { name, timeout?, run(ctx) }. ctx holds: driverUrl,
// display (env, width, height), screen (Screen), buildDir, slug (the test's file and name as a
// file name), screenshot(name), proxy (lib/proxy.mjs: the loopback proxy every launcher is
// pointed at, with its record of requests) and skip(reason), which ends a test that cannot run
// on this machine as skipped, with one line that says why.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { Screen, sanitizerReports, startDisplay, startDriver, stopAll, withTimeout } from './lib/harness.mjs';
import { startProxy } from './lib/proxy.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');

function parseArgs(argv) {
  const opts = { build: path.join(root, 'build/asan'), files: [] };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--build') opts.build = path.resolve(argv[++i]);
    else opts.files.push(path.resolve(argv[i]));
  }
  if (opts.files.length === 0) {
    opts.files = fs.readdirSync(here).filter((f) => f.endsWith('.test.mjs')).sort().map((f) => path.join(here, f));
  }
  return opts;
}

// The whole run stays inside one dbus-run-session, so the applications and the driver share a
// session bus that disappears with the run.
// A fresh home folder keeps the applications' data folders and settings out of the user's own.
if (!process.env.ZARN_E2E_SESSION) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zarn-e2e-home-'));
  const env = { ...process.env, ZARN_E2E_SESSION: '1', NO_PROXY: '*', no_proxy: '*', HOME: home };
  for (const v of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME', 'http_proxy', 'https_proxy', 'all_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY']) delete env[v];
  const child = spawn('dbus-run-session', ['--', process.execPath, fileURLToPath(import.meta.url), ...process.argv.slice(2)], {
    stdio: 'inherit',
    env,
  });
  const limit = setTimeout(() => {
    console.error('e2e: the run took longer than 20 minutes; stopping it');
    child.kill('SIGTERM');
  }, 20 * 60 * 1000);
  child.on('exit', (code, signal) => {
    clearTimeout(limit);
    fs.rmSync(home, { recursive: true, force: true });
    process.exit(code ?? (signal ? 1 : 0));
  });
} else {
  main().then((code) => process.exit(code), (err) => {
    console.error(err);
    process.exit(1);
  });
}

// The 1, 5 and 15 minute load averages: how busy the machine was, beside each result.
const loadAverage = () => os.loadavg().map((l) => l.toFixed(1)).join(' ');

class Skipped extends Error {}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const outDir = path.join(opts.build, 'e2e-screenshots');
  fs.rmSync(outDir, { recursive: true, force: true });
  const failures = [];
  let passed = 0;
  let skipped = 0;
  const onSignal = () => { stopAll().finally(() => process.exit(1)); };
  process.on('SIGTERM', onSignal);
  process.on('SIGINT', onSignal);
  const proxy = await startProxy();
  try {
    const display = await startDisplay();
    const driverUrl = await startDriver(display.env);
    console.log(`e2e: load average ${loadAverage()} at the start`);
    const screen = new Screen(display.env, path.join(opts.build, 'tests/e2e/screen-grab'), outDir);
    for (const file of opts.files) {
      const { tests } = await import(pathToFileURL(file).href);
      const group = path.basename(file, '.test.mjs');
      for (const t of tests) {
        const label = `${group}: ${t.name}`;
        const slug = `${group}-${t.name}`.replace(/[^A-Za-z0-9_-]+/g, '-');
        const ctx = {
          driverUrl, display, screen, buildDir: opts.build, slug, proxy,
          screenshot: (name) => screen.save(`${slug}-${name}`),
          skip: (reason) => { throw new Skipped(reason); },
          cleanups: [],
        };
        const t0 = Date.now();
        try {
          await withTimeout(t.run(ctx), t.timeout ?? 60000, label);
          passed++;
          console.log(`  ok   ${label} (${Date.now() - t0} ms, load ${loadAverage()})`);
        } catch (err) {
          if (err instanceof Skipped) {
            skipped++;
            console.log(`  skip ${label}: ${err.message}`);
            continue;
          }
          failures.push(label);
          console.log(`  FAIL ${label} (${Date.now() - t0} ms, load ${loadAverage()})\n       ${String(err && err.stack || err).split('\n').join('\n       ')}`);
          await screen.save(`${slug}-failure`).catch(() => {});
        } finally {
          for (const c of ctx.cleanups.reverse()) await withTimeout(Promise.resolve().then(c), 15000, 'clean-up').catch(() => {});
        }
      }
    }
  } finally {
    await stopAll();
    await proxy.close();
  }
  for (const report of sanitizerReports) console.log(`  SANITIZER ${report}`);
  console.log(`e2e: ${passed} passed, ${skipped} skipped, ${failures.length} failed, load average ${loadAverage()}; screenshots in ${outDir}`);
  return failures.length === 0 && sanitizerReports.length === 0 ? 0 : 1;
}
