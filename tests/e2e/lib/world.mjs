// A world of its own for each journey of the real launcher: a fresh home folder and temporary
// folder, a private D-Bus session bus with an unlocked GNOME Keyring on it, one WebKitWebDriver
// (the driver hands its own environment to the launcher it starts, so the environment is per
// driver), and the studio program serving a folder made by tools/studio/make_root.py.
// Everything a world starts is stopped, and its folder removed, by its stop().
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  closeSession, freePort, httpGet, openSession, run, sanitizerReports, shellExports, shellQuote, startProcess, stopProcess, waitFor, withTimeout,
} from './harness.mjs';
import { reportPaintPath, waitForFirstPaint } from './launcher.mjs';
import { proxyEnvironment } from './proxy.mjs';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const KEYRING_PASSWORD = 'zarn-test-keyring';

// Runs the maker into `dir` and returns its summary (folder, per channel: manifest, version,
// archive, archivePath, size, sha256; and `launcher` when one is offered).
export async function makeStudioRoot(dir, options = []) {
  const out = await run('python3', [path.join(repoRoot, 'tools/studio/make_root.py'), dir, ...options], { timeout: 120000 });
  return JSON.parse(out);
}

// Resolves with the first line of a child's standard output that matches `pattern`.
function lineMatching(child, pattern, ms, what) {
  return withTimeout(new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (d) => {
      text += d;
      const m = text.match(pattern);
      if (m) resolve(m);
    });
    child.on('exit', (code) => reject(new Error(`${what} exited (${code}): ${child.stderrTail()}`)));
  }), ms, what);
}

// The studio program on a loopback port, steered through its control endpoints.
export class Studio {
  static async start(buildDir, root, { port = 0 } = {}) {
    const child = startProcess('studio', path.join(buildDir, 'tools/studio/studio'),
      ['--root', root, '--port', String(port)], { stdio: ['ignore', 'pipe', 'pipe'] });
    const [, url] = await lineMatching(child, /studio listening on (\S+)\n/, 10000, 'the studio');
    const studio = new Studio();
    Object.assign(studio, { child, url, root, port: Number(new URL(url).port) });
    return studio;
  }

  async control(name, body) {
    const res = await fetch(`${this.url}/__studio/${name}`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body ?? {}),
    });
    if (res.status !== 200) throw new Error(`studio ${name}: HTTP ${res.status} ${await res.text()}`);
  }
  async read(name) {
    const res = await fetch(`${this.url}/__studio/${name}`);
    if (res.status !== 200) throw new Error(`studio ${name}: HTTP ${res.status}`);
    return res.json();
  }
  fault(filePath, fault) { return this.control('fault', { path: filePath, ...fault }); }
  reply(filePath, reply) { return this.control('reply', { path: filePath, ...reply }); }
  feedbackStatus(status) { return this.control('feedback-status', { status }); }
  feedback() { return this.read('feedback'); }
  requests() { return this.read('requests'); }
  async stop() {
    if (this.child) await stopProcess(this.child);
    this.child = null;
  }
}

// A launcher.toml in the fixed layout the launcher itself writes, pointing at the studio.
export function launcherToml({ studioUrl, clientPath = 'client', channel = 'release', launchArgs = [], feedbackUrl }) {
  const q = (s) => JSON.stringify(s);
  const lines = [
    `client_path = ${q(clientPath)}`,
    'exe_name = "ProjectZarn.exe"',
    `manifest_url = ${q(`${studioUrl}/{channel}/manifest.json`)}`,
    `channel = ${q(channel)}`,
    `launch_args = [${launchArgs.map(q).join(', ')}]`,
  ];
  if (feedbackUrl) lines.push(`poll_feedback_url = ${q(feedbackUrl)}`);
  return `${lines.join('\n')}\n`;
}

export class World {
  // ctx: the runner's test context (display, buildDir, cleanups). The world stops itself when
  // the test ends.
  static async start(ctx) {
    const w = new World();
    w.ctx = ctx;
    w.children = [];
    w.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zarn-journey-'));
    w.home = path.join(w.dir, 'home');
    w.tmp = path.join(w.dir, 'tmp');
    w.studioRoot = path.join(w.dir, 'studio');
    w.configPath = path.join(w.dir, 'launcher', 'launcher.toml');
    for (const d of [w.home, w.tmp, path.dirname(w.configPath)]) fs.mkdirSync(d, { recursive: true });
    w.clientDir = path.join(path.dirname(w.configPath), 'client');
    w.launches = 0;
    w.launchers = [];
    ctx.cleanups.push(() => w.stop());

    const bus = w.track(startProcess('dbus-daemon', 'dbus-daemon',
      ['--session', '--nofork', '--print-address=1', `--address=unix:dir=${w.dir}`], { stdio: ['ignore', 'pipe', 'pipe'] }));
    const [, address] = await lineMatching(bus, /^(unix:\S+)\n/, 10000, 'the session bus');

    const env = { ...ctx.display.env, HOME: w.home, TMPDIR: w.tmp, DBUS_SESSION_BUS_ADDRESS: address, ZARN_LAUNCHER_CONFIG: w.configPath };
    for (const v of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME', 'XDG_RUNTIME_DIR', 'ZARN_GITHUB_TOKEN']) delete env[v];
    w.env = env;

    // The keyring unlocks with the password on its standard input and stays in the foreground,
    // so that stopping it is stopping one process.
    const keyring = w.track(startProcess('gnome-keyring-daemon', 'gnome-keyring-daemon',
      ['--foreground', '--unlock', '--components=secrets'], { stdio: ['pipe', 'pipe', 'pipe'], env }));
    keyring.stdin.end(KEYRING_PASSWORD);
    await waitFor(async () => (await run('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus',
      '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'], { env })).includes('true'),
    10000, 'the keyring on the session bus');

    const port = await freePort();
    w.track(startProcess('WebKitWebDriver', 'WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env }));
    w.driverUrl = `http://127.0.0.1:${port}`;
    await waitFor(() => httpGet(`${w.driverUrl}/status`).then((r) => r.status === 200), 10000, 'WebKitWebDriver to answer');
    return w;
  }

  track(child) {
    this.children.push(child);
    return child;
  }

  // Makes the studio folder (maker options as for make_root.py) and starts the studio on it.
  async startStudio(options = [], { port = 0 } = {}) {
    if (!this.summary) this.summary = await makeStudioRoot(this.studioRoot, options);
    this.studio = await Studio.start(this.ctx.buildDir, this.studioRoot, { port });
    return this.studio;
  }

  // Puts a channel's game build into the client folder as an earlier installation would have
  // left it, recorded in version.json as `version` (an older one, to be offered an update).
  async seedInstall({ channel = 'release', version } = {}) {
    const build = this.summary.channels[channel];
    const unpacked = path.join(this.dir, 'seed');
    fs.rmSync(unpacked, { recursive: true, force: true });
    await run('unzip', ['-q', build.archive, '-d', unpacked]);
    fs.mkdirSync(this.clientDir, { recursive: true });
    fs.cpSync(path.join(unpacked, 'ProjectZarn'), this.clientDir, { recursive: true });
    fs.rmSync(unpacked, { recursive: true, force: true });
    const record = { version: version ?? build.version, channel, sha256: build.sha256, installedAt: '2026-01-02T03:04:05Z' };
    fs.writeFileSync(path.join(this.clientDir, 'version.json'), JSON.stringify(record, null, 2));
  }

  // The installed-build record in the client folder, or null.
  installedRecord() {
    try { return JSON.parse(fs.readFileSync(path.join(this.clientDir, 'version.json'), 'utf8')); } catch { return null; }
  }

  // The staging folder beside the client folder, where downloads land.
  stagingDir() {
    return path.join(path.dirname(this.clientDir), '.zarn-launcher');
  }

  // Writes launcher.toml (fields as for launcherToml) pointing at the running studio.
  writeConfig(fields = {}) {
    const studioUrl = fields.studioUrl ?? this.studio.url;
    fs.writeFileSync(this.configPath, launcherToml({ studioUrl, feedbackUrl: `${studioUrl}/api/feedback`, ...fields }));
  }

  // Starts the launcher through a WebDriver session and waits for its page. The driver starts a
  // small wrapper script, which starts the launcher, writes its process id and, when it ends,
  // its exit status, and sends the launcher's output to a file; a TERM to the wrapper (the
  // driver closing the session) is passed on. The wrapper, not the driver, gets the proxy
  // variables (see launcher.mjs).
  async launch({ binary = path.join(this.ctx.buildDir, 'app/zarn-launcher-automated') } = {}) {
    const n = ++this.launches;
    const files = {
      pid: path.join(this.dir, `launcher-${n}.pid`),
      exit: path.join(this.dir, `launcher-${n}.exit`),
      output: path.join(this.dir, `launcher-${n}.out`),
    };
    const wrapper = path.join(this.dir, `launcher-${n}.sh`);
    const q = shellQuote;
    fs.writeFileSync(wrapper, [
      '#!/bin/sh',
      ...shellExports(proxyEnvironment(this.ctx.proxy.url)),
      `${q(binary)} "$@" >${q(files.output)} 2>&1 &`,
      'pid=$!',
      `echo "$pid" >${q(files.pid)}`,
      'trap \'kill -TERM "$pid" 2>/dev/null\' TERM INT HUP',
      'while :; do wait "$pid"; rc=$?; kill -0 "$pid" 2>/dev/null || break; done',
      `echo "$rc" >${q(files.exit)}`,
      'exit "$rc"',
      '',
    ].join('\n'), { mode: 0o755 });
    const driver = await openSession(this.driverUrl, { binary: wrapper, browserName: LAUNCHER_IDENTIFIER, timeout: 60000 });
    const launcher = new Launcher(this, driver, files);
    this.launchers.push(launcher);
    this.ctx.cleanups.push(() => launcher.close());
    await waitFor(() => driver.executeScript(
      'return document.readyState === "complete" && !!window.__DESKTOP__ && !!document.querySelector(\'section[aria-label="Play"]\')'),
    30000, 'the launcher page');
    await waitForFirstPaint(this.ctx);
    reportPaintPath(this.logFiles().flatMap((f) => fs.readFileSync(f, 'utf8').split('\n')));
    return launcher;
  }

  // The launcher's own log file in this world's home folder.
  logFiles() {
    const base = path.join(this.home, '.local/share');
    return listFiles(base).filter((f) => f.endsWith('.log') && f.includes(`${path.sep}logs${path.sep}`));
  }

  // Every regular file below the world's folder (home, configuration, client, studio, temporary).
  allFiles() {
    return listFiles(this.dir);
  }

  async stop() {
    for (const l of this.launchers) await l.close();
    while (this.children.length > 0) await stopProcess(this.children.pop());
    if (this.studio) await this.studio.stop();
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// The application identifier, which the launcher gives WebDriver as its browser name.
export const LAUNCHER_IDENTIFIER = 'duv.udizadazerari.videviradize';

// One launcher process and its WebDriver session.
export class Launcher {
  constructor(world, driver, files) {
    Object.assign(this, { world, driver, files, closed: false });
  }
  pid() {
    return Number(fs.readFileSync(this.files.pid, 'utf8'));
  }
  // The exit status once the launcher has ended (a signal N gives 128 + N), else null.
  exitStatus() {
    try { return Number(fs.readFileSync(this.files.exit, 'utf8')); } catch { return null; }
  }
  output() {
    try { return fs.readFileSync(this.files.output, 'utf8'); } catch { return ''; }
  }
  waitForExit(ms = 15000) {
    return waitFor(() => this.exitStatus() !== null, ms, 'the launcher to exit').then(() => this.exitStatus());
  }
  kill(signal = 'SIGKILL') {
    process.kill(this.pid(), signal);
  }
  // Ends the launcher (TERM, then KILL after 8 s) and then its session: the driver, told to
  // quit first, kills the wrapper script and would leave the launcher running on its own.
  async close() {
    if (this.closed) return;
    this.closed = true;
    if (this.exitStatus() === null && fs.existsSync(this.files.pid)) {
      try { process.kill(this.pid(), 'SIGTERM'); } catch { /* gone */ }
      await this.waitForExit(8000).catch(() => { try { process.kill(this.pid(), 'SIGKILL'); } catch { /* gone */ } });
    }
    await closeSession(this.driver);
    const output = this.output();
    if (checkSanitizerOutput('zarn-launcher', output)) {
      // Keep the whole output beside the screenshots: the world's folder is removed.
      const kept = path.join(this.world.ctx.screen.outDir, `zarn-launcher-${path.basename(this.world.dir)}-${path.basename(this.files.output)}`);
      fs.writeFileSync(kept, output);
      sanitizerReports.push(`zarn-launcher: full output in ${kept}`);
    }
  }
}

export function listFiles(dir) {
  const out = [];
  const walk = (d) => {
    let entries;
    try { entries = fs.readdirSync(d, { withFileTypes: true }); } catch { return; }
    for (const e of entries) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.isFile()) out.push(p);
    }
  };
  walk(dir);
  return out;
}

// Files whose bytes contain `needle`.
export function filesContaining(files, needle) {
  const bytes = Buffer.from(needle);
  return files.filter((f) => {
    try { return fs.readFileSync(f).includes(bytes); } catch { return false; }
  });
}

// A sanitizer report in a launcher's output counts against the run like one on a driver's.
// Returns whether there was one.
export function checkSanitizerOutput(name, text) {
  const at = text.search(/ERROR: AddressSanitizer|runtime error: /);
  if (at >= 0) sanitizerReports.push(`${name}: ${text.slice(at, at + 4000)}`);
  return at >= 0;
}
