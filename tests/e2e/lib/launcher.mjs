// The real launcher under test: its automation build (app/zarn-launcher-automated), started by
// WebKitWebDriver with a launcher.toml of the test's own through ZARN_LAUNCHER_CONFIG, its log
// folder in the test's folder, and its exit code recorded.
//
// The driver starts the program it is given with its own environment only, so each session gets
// a small wrapper script that sets the launcher's variables, runs it, records its process id,
// passes a stop on to it and writes the exit code to a file. Among the variables are the proxy
// ones, naming the run's loopback proxy (proxy.mjs); the driver itself goes without them, since
// it reaches the launcher's automation port over TCP and a proxy would sit in between.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { closeSession, openSession, shellExports, shellQuote as quote, waitFor } from './harness.mjs';
import { proxyEnvironment } from './proxy.mjs';

export const TITLE = 'Project Zarn';
export const IDENTIFIER = 'duv.udizadazerari.videviradize';
export const POLICY = "default-src 'self' ipc: http://ipc.localhost; img-src 'self' data: asset: " +
  "http://asset.localhost; style-src 'self' 'unsafe-inline'; font-src 'self' data:";

export const launcherBinary = (buildDir, { automated = true } = {}) =>
  path.join(buildDir, 'app', automated ? 'zarn-launcher-automated' : 'zarn-launcher');

// A configuration that reaches no network: the manifest is on a loopback port nobody serves.
export const OFFLINE_TOML = [
  'manifest_url = "http://127.0.0.1:9/{channel}/manifest.json"',
  'channel = "release"',
  'client_path = "client"',
  '',
].join('\n');

// A folder of the test's own (removed when the test ends) holding launcher.toml and the data
// folder (logs). `toml` null leaves launcher.toml missing, so the launcher writes the defaults.
export function launcherFolder(ctx, { toml = OFFLINE_TOML } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zarn-launcher-'));
  ctx.cleanups.push(() => fs.rmSync(dir, { recursive: true, force: true }));
  const configPath = path.join(dir, 'launcher.toml');
  if (toml !== null) fs.writeFileSync(configPath, toml);
  const dataHome = path.join(dir, 'data');
  return {
    dir,
    configPath,
    dataHome,
    logFile: path.join(dataHome, IDENTIFIER, 'logs', 'Project Zarn.log'),
    exitFile: path.join(dir, 'exit-code'),
    pidFile: path.join(dir, 'launcher.pid'),
  };
}

function writeWrapper(folder, binary, env) {
  const lines = ['#!/bin/sh', ...shellExports(env)];
  lines.push(
    `${quote(binary)} "$@" &`,
    'child=$!',
    `echo $child > ${quote(folder.pidFile)}`,
    // The driver ends a session by stopping this script; the launcher goes with it.
    'trap \'kill -TERM $child 2>/dev/null\' TERM INT HUP',
    'while :; do wait $child; code=$?; kill -0 $child 2>/dev/null || break; done',
    `echo $code > ${quote(folder.exitFile)}`,
    '');
  const wrapper = path.join(folder.dir, 'run-launcher.sh');
  fs.writeFileSync(wrapper, lines.join('\n'), { mode: 0o755 });
  return wrapper;
}

// Starts the launcher through the driver and waits until the page runs with its bridge.
// Returns { driver, folder, exitCode() } — exitCode waits for the process to end.
export async function startLauncher(ctx, { toml, env = {}, folder } = {}) {
  const f = folder ?? launcherFolder(ctx, { toml });
  const wrapper = writeWrapper(f, launcherBinary(ctx.buildDir), {
    ZARN_LAUNCHER_CONFIG: f.configPath,
    XDG_DATA_HOME: f.dataHome,
    ...proxyEnvironment(ctx.proxy.url),
    ...env,
  });
  const driver = await openSession(ctx.driverUrl, { binary: wrapper, browserName: IDENTIFIER, timeout: 60000 });
  ctx.cleanups.push(async () => {
    await closeSession(driver);
    // The driver may stop the wrapper in a way it cannot pass on; the launcher must not stay.
    const pid = Number(fs.existsSync(f.pidFile) ? fs.readFileSync(f.pidFile, 'utf8') : 0);
    if (pid > 0) {
      try { process.kill(pid, 'SIGTERM'); } catch { /* already gone */ }
    }
    await waitFor(() => ctx.screen.window(TITLE).then(() => false, () => true), 10000, 'the launcher window to close');
  });
  await waitFor(() => driver.executeScript('return document.readyState === "complete" && !!window.__DESKTOP__'), 30000, 'the launcher page to load');
  await waitForFirstPaint(ctx);
  reportPaintPath(logLines(f));
  return {
    driver,
    folder: f,
    exitCode: async (ms = 15000) => {
      await waitFor(() => fs.existsSync(f.exitFile) && fs.readFileSync(f.exitFile, 'utf8').trim() !== '', ms, 'the launcher to exit');
      return Number(fs.readFileSync(f.exitFile, 'utf8').trim());
    },
  };
}

// The launcher's log lines so far (empty when the file does not exist yet).
export function logLines(folder) {
  return fs.existsSync(folder.logFile) ? fs.readFileSync(folder.logFile, 'utf8').split('\n').filter(Boolean) : [];
}

// Waits (up to 20 s, without failing) until the page's gold frame shows at screen pixel (x, y),
// a point on the window's edge: software rendering can take seconds to put a new page or size on
// the screen, and a screenshot taken earlier shows only the window's background.
export async function waitForFrame(ctx, x, y) {
  await waitFor(async () => {
    const [r, , b] = await ctx.screen.pixel(x, y);
    return r > 90 && r > b + 30;
  }, 20000, 'the page on the screen').catch(() => {});
}

// Waits until the launcher's window shows its page on the screen: the page's gold frame at a
// point on the window's right edge. The DOM is live well before the first frame is painted, by
// seconds in software rendering on a loaded machine, and a test that looks at the screen or asks
// for animation frames before then waits on the painting, not on the launcher.
export async function waitForFirstPaint(ctx, ms = 60000) {
  await waitFor(async () => {
    const g = await ctx.screen.window(TITLE);
    const [r, , b] = await ctx.screen.pixel(g.x + g.width - 2, g.y + 60);
    return r > 90 && r > b + 30;
  }, ms, 'the launcher window to paint its page', 50);
}

let paintPathReported = false;

// Prints, once per run, how the launcher said it paints (its "paint: " log line).
export function reportPaintPath(lines) {
  if (paintPathReported) return;
  const line = lines.find((l) => l.includes('[zarn_launcher_lib][INFO] paint: '));
  if (!line) return;
  paintPathReported = true;
  console.log(`  e2e: the launcher paints with ${line.slice(line.indexOf('paint: ') + 7)}`);
}
