// Building blocks of the end-to-end runs: a private X display with a window manager, one
// WebKitWebDriver, WebDriver sessions of a desktop application, real pointer input through
// xdotool, and screenshots. Every step has a time-out, and everything started here is stopped
// by stopAll().
import { spawn, execFile } from 'node:child_process';
import { once } from 'node:events';
import net from 'node:net';
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder } from 'selenium-webdriver';

const started = [];  // child processes to stop, newest last

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms: ${what}`)), ms);
  });
  try {
    return await Promise.race([promise, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

// Polls `check` until it returns a truthy value or the time is up.
export async function waitFor(check, ms, what, interval = 100) {
  const until = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (err) {
      last = err;
    }
    if (Date.now() > until) throw new Error(`timed out after ${ms} ms waiting for ${what} (last: ${last})`);
    await sleep(interval);
  }
}

export async function freePort() {
  const server = net.createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

function track(child, name) {
  child.on('error', () => {});
  started.push({ child, name });
  return child;
}

// Starts a process in its own process group, so that stopping it also stops what it started.
export function startProcess(name, command, args, options = {}) {
  const child = spawn(command, args, { detached: true, stdio: options.stdio ?? ['ignore', 'ignore', 'pipe'], env: options.env ?? process.env });
  let stderr = '';
  let carry = '';
  child.stderr?.on('data', (d) => {
    stderr = (stderr + d).slice(-4000);
    // The applications run from a sanitizer build; a report in their output fails the run.
    const text = carry + d;
    if (/ERROR: AddressSanitizer|runtime error: /.test(text)) {
      sanitizerReports.push(`${name}: ${text.slice(Math.max(0, text.search(/ERROR: AddressSanitizer|runtime error: /)), 2000)}`);
    }
    carry = text.slice(-200);
  });
  child.stderrTail = () => stderr;
  return track(child, name);
}

// Sanitizer reports seen in the error output of the processes started here.
export const sanitizerReports = [];

const ubsanSuppressions = fileURLToPath(new URL('../ubsan-suppressions.txt', import.meta.url));

// What every application under test gets in its environment: leak checking is off, since GTK
// and WebKit keep process-lifetime allocations that are not ours to free.
export function testEnvironment(env) {
  return {
    ...env,
    ASAN_OPTIONS: 'detect_leaks=0:abort_on_error=0',
    UBSAN_OPTIONS: `print_stacktrace=1:halt_on_error=0:suppressions=${ubsanSuppressions}`,
    NO_AT_BRIDGE: '1',  // no accessibility bus on a test display: it only adds noise
  };
}

function stopChild({ child }) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  const gone = once(child, 'exit').catch(() => {});
  try { process.kill(-child.pid, 'SIGTERM'); } catch { /* already gone */ }
  const hard = setTimeout(() => { try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ } }, 3000);
  return gone.finally(() => clearTimeout(hard));
}

// Stops one process started here (and its process group) before the run ends.
export async function stopProcess(child) {
  const i = started.findIndex((s) => s.child === child);
  if (i < 0) return;
  const [entry] = started.splice(i, 1);
  await withTimeout(stopChild(entry), 6000, `stopping ${entry.name}`).catch(() => {});
}

export async function stopAll() {
  while (started.length > 0) {
    await withTimeout(stopChild(started.pop()), 6000, 'stopping a process').catch(() => {});
  }
}

// Xvfb on a display number it picks itself (-displayfd), then openbox on it.
export async function startDisplay({ width = 1920, height = 1080 } = {}) {
  const xvfb = startProcess('Xvfb', 'Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  const number = await withTimeout(new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.trim());
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb exited (${code}): ${xvfb.stderrTail()}`)));
  }), 10000, 'Xvfb to start');
  const display = `:${number}`;
  const env = testEnvironment({ ...process.env, DISPLAY: display });
  startProcess('openbox', 'openbox', ['--sm-disable'], { env });
  // openbox owns the screen once it has set _NET_SUPPORTING_WM_CHECK on the root window.
  await waitFor(async () => (await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env })).includes('window id'), 30000, 'openbox to start');
  return { display, env, width, height };
}

// A word for a POSIX shell, quoted so that nothing in it is special.
export const shellQuote = (s) => `'${String(s).replace(/'/g, `'\\''`)}'`;

// Shell lines that set and export each variable of `env`, for the wrapper scripts the driver
// starts in place of an application.
export function shellExports(env) {
  return Object.entries(env).map(([k, v]) => `${k}=${shellQuote(v)}; export ${k}`);
}

export function run(command, args, { env = process.env, timeout = 15000 } = {}) {
  return new Promise((resolve, reject) => {
    execFile(command, args, { env, timeout }, (err, stdout, stderr) => {
      if (err) reject(new Error(`${command} ${args.join(' ')}: ${err.message} ${stderr}`));
      else resolve(stdout);
    });
  });
}

export async function startDriver(env) {
  const port = await freePort();
  startProcess('WebKitWebDriver', 'WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env });
  const url = `http://127.0.0.1:${port}`;
  await waitFor(() => httpGet(`${url}/status`).then((r) => r.status === 200), 10000, 'WebKitWebDriver to answer');
  return url;
}

export function httpGet(url) {
  return new Promise((resolve, reject) => {
    const req = http.get(url, { timeout: 2000 }, (res) => {
      res.resume();
      res.on('end', () => resolve({ status: res.statusCode }));
    });
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.on('error', reject);
  });
}

// A WebDriver session of the application at `binary`, which the driver starts with `args`.
// A binary without automation support never answers: hence the time-out.
export async function openSession(driverUrl, { binary, browserName, args = [], timeout = 30000 }) {
  const capabilities = {
    browserName,
    'webkitgtk:browserOptions': { binary, args },
  };
  const driver = await withTimeout(
    new Builder().usingServer(driverUrl).withCapabilities(capabilities).build(),
    timeout, `a WebDriver session of ${path.basename(binary)}`);
  await driver.manage().setTimeouts({ script: 10000, pageLoad: 15000 });
  return driver;
}

export async function closeSession(driver) {
  if (!driver) return;
  await withTimeout(driver.quit(), 10000, 'closing the session').catch(() => {});
}

// Loopback HTTP server that counts what it receives (for tests that must see no request).
export async function startCountingServer() {
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push(req.url);
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.end('reached');
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    seen,
    close: () => new Promise((r) => server.close(r)),
  };
}

export class Screen {
  constructor(env, grabber, outDir) {
    this.env = env;
    this.grabber = grabber;
    this.outDir = outDir;
    fs.mkdirSync(outDir, { recursive: true });
  }
  // The whole display as a PNG file in the output folder; returns its path.
  async save(name) {
    const file = path.join(this.outDir, `${name}.png`);
    await run(this.grabber, [file], { env: this.env });
    return file;
  }
  async pixel(x, y) {
    const out = await run(this.grabber, ['--pixel', String(Math.round(x)), String(Math.round(y))], { env: this.env });
    return out.trim().split(/\s+/).map(Number);
  }
  // Name of the pointer's cursor image ("se-resize", or "" for the theme's default arrow).
  async cursor() {
    return (await run(this.grabber, ['--cursor'], { env: this.env })).trim();
  }
  // A WebDriver screenshot of the page.
  async savePage(driver, name) {
    const file = path.join(this.outDir, `${name}.page.png`);
    fs.writeFileSync(file, Buffer.from(await withTimeout(driver.takeScreenshot(), 10000, 'a page screenshot'), 'base64'));
    return file;
  }
  xdotool(...args) {
    return run('xdotool', args.map(String), { env: this.env });
  }
  // Geometry of the first window whose title is exactly `title`.
  async window(title) {
    const ids = (await this.xdotool('search', '--onlyvisible', '--name', `^${title}$`)).trim().split('\n').filter(Boolean);
    if (ids.length === 0) throw new Error(`no window titled ${title}`);
    const out = await this.xdotool('getwindowgeometry', '--shell', ids[0]);
    const g = Object.fromEntries(out.trim().split('\n').map((l) => l.split('=')));
    return { id: ids[0], x: +g.X, y: +g.Y, width: +g.WIDTH, height: +g.HEIGHT };
  }
  async windowState(id) {
    return run('xprop', ['-id', id, '_NET_WM_STATE'], { env: this.env });
  }
}

// Calls the bridge from the page: resolves with {ok: true, value} or {ok: false, error}.
export function invoke(driver, command, args = {}) {
  return withTimeout(driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.__DESKTOP__.invoke(arguments[0], arguments[1]).then(
      (value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`, command, args),
  15000, `invoke ${command}`);
}
