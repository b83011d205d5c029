// The real launcher, journey 9: faults that must not take it down. A slow studio: the manifest
// comes 12 s after the launcher asks for it and the feedback endpoint takes 14 s to answer, with
// every CPU busy; the launcher waits for both, shows the answer and stays up. A page whose web
// process is killed during an update comes back showing the update; a page that keeps dying ends
// the launcher with an error instead of leaving a window no one can use or close.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import process from 'node:process';
import { By } from 'selenium-webdriver';
import { sleep, waitFor } from './lib/harness.mjs';
import { busyCpus } from './lib/load.mjs';
import { click, mainButton, savePage, typeInto, waitForMainButton } from './lib/page.mjs';
import { World } from './lib/world.mjs';

// The process ids of the web processes below `pid` (the sandbox puts them under bubblewrap).
function webProcesses(pid) {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(Number(entry), { ppid: Number(fields[1]), comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) });
    } catch { /* gone meanwhile */ }
  }
  const below = (p) => {
    for (let q = parents.get(p)?.ppid; q; q = parents.get(q)?.ppid) if (q === pid) return true;
    return false;
  };
  return [...parents].filter(([p, { comm }]) => comm.startsWith('WebKitWebProces') && below(p)).map(([p]) => p);
}

async function killPage(launcher) {
  const pids = await waitFor(() => { const p = webProcesses(launcher.pid()); return p.length > 0 ? p : null; }, 10000, 'the web process');
  for (const p of pids) process.kill(p, 'SIGKILL');
  return pids;
}

// The driver's session ends with the web process it drove, so the page that comes back is
// watched on the screen: a point inside the main button, whose colour tells its state.
async function buttonPoint(ctx, d) {
  const rect = await d.executeScript(`const r = document.querySelector('section[aria-label="Play"] button').getBoundingClientRect();
    return { x: r.x, y: r.y, height: r.height };`);
  const win = await ctx.screen.window('Project Zarn');
  return { x: win.x + rect.x + 12, y: win.y + rect.y + rect.height / 2 };
}

const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 12);

// The colour at `point` once the page has painted there: neither the window's background nor
// the dark of a view without a page, and the same twice in a row.
async function paintedColour(ctx, point) {
  let last = [0, 0, 0];
  return waitFor(async () => {
    const now = await ctx.screen.pixel(point.x, point.y);
    const painted = now[0] + now[1] + now[2] > 150 && near(now, last);
    last = now;
    return painted ? now : null;
  }, 20000, 'the page painted on the screen', 300);
}

async function waitForColour(ctx, point, colour, ms, what) {
  let last;
  await waitFor(async () => near(last = await ctx.screen.pixel(point.x, point.y), colour), ms, what, 200)
    .catch((err) => { throw new Error(`${err.message}; the button shows ${last}, expected ${colour}`); });
}

// Waits for a web process below the launcher other than `gone`.
async function nextWebProcess(launcher, gone) {
  return waitFor(() => webProcesses(launcher.pid()).find((p) => !gone.includes(p)), 15000, 'a new web process');
}

const logText = (world) => world.logFiles().map((f) => fs.readFileSync(f, 'utf8')).join('');

export const tests = [
  {
    name: 'a manifest 12 s late and feedback answered after 14 s, on a busy machine',
    timeout: 150000,
    async run(ctx) {
      const world = await World.start(ctx);
      const studio = await world.startStudio();
      world.writeConfig();
      await studio.fault('/release/manifest.json', { stallBeforeHeadersMs: 12000 });
      await studio.fault('/api/feedback', { stallBeforeHeadersMs: 14000 });
      busyCpus(ctx);
      const launcher = await world.launch();
      const d = launcher.driver;
      await waitFor(async () => d.findElement(By.id('player-poll')).isEnabled(), 30000, 'the feedback form');

      await typeInto(d, 'player-poll', 'The realm took its time.');
      await click(d, 'Send');
      // Nothing talks to the page while the studio takes its time, as with a player who waits:
      // the driver's own calls would keep WebKit's script context in use.
      await sleep(20000);
      const line = await waitFor(() => d.executeScript(`
        const line = document.querySelector('section[aria-label="Player feedback"] form > div > span');
        return line && line.getAttribute('role') ? { role: line.getAttribute('role'), text: line.textContent } : null;`),
      40000, 'the answer under the form', 250);
      assert.deepEqual(line, { role: 'status', text: 'Thank you — the studio will read this.' });
      assert.equal(launcher.exitStatus(), null, `the launcher exited: ${launcher.output().slice(-2000)}`);
      assert.equal((await studio.feedback()).length, 1);
      await savePage(ctx, d, 'answered');
    },
  },
  {
    name: 'the web process killed during an update: the page comes back showing the update, then Play',
    timeout: 180000,
    async run(ctx) {
      const world = await World.start(ctx);
      const studio = await world.startStudio(['--payload-kib', '512']);
      const release = world.summary.channels.release;
      await world.seedInstall({ version: '1.4.1' });
      world.writeConfig();
      const launcher = await world.launch();
      const d = launcher.driver;
      await waitForMainButton(d, 'Update', { disabled: false, ms: 30000 });
      const point = await buttonPoint(ctx, d);
      const offer = await paintedColour(ctx, point);
      // About 45 s for the archive: a page in a new web process can take 15 s to show on a
      // loaded machine, and the update must still run when it does.
      await studio.fault(release.archivePath, { slowChunk: 8192, slowDelayMs: 700 });
      await click(d, 'Update');
      await waitFor(async () => /^Downloading .+ of .+/.test((await mainButton(d)).line), 15000, 'the download to start');
      await waitFor(async () => !near(await ctx.screen.pixel(point.x, point.y), offer), 15000, 'the update on the screen');
      const updating = await paintedColour(ctx, point);
      await savePage(ctx, d, 'updating');
      const manifestReads = async () => (await studio.requests()).filter((r) => r.target === '/release/manifest.json').length;
      const readsBefore = await manifestReads();

      await killPage(launcher);
      const killedAt = Date.now();
      // The page loads again and reads the status, then shows the running update once the next
      // progress event arrives. Its colour is that of the update before (a dimmed button), not
      // the Update offer a fresh page would show without knowing of the update.
      await waitFor(async () => (await manifestReads()) > readsBefore, 20000, 'the new page to read the status');
      await sleep(1500);
      await waitForColour(ctx, point, updating, 20000, 'the update on the page again');
      await sleep(1000);
      assert.ok(near(await ctx.screen.pixel(point.x, point.y), updating), 'the page stays on the update');
      assert.equal(world.installedRecord().version, '1.4.1', 'the update still runs');
      const backAfter = Date.now() - killedAt;
      assert.ok(backAfter < 30000, `the page took ${backAfter} ms to show the update again`);
      await ctx.screenshot('back-updating');

      await waitFor(() => world.installedRecord()?.version === release.version, 90000, 'the update to finish');
      // Play is the full blue of an enabled button, unlike the update's dimmed one.
      await waitFor(async () => {
        const now = await ctx.screen.pixel(point.x, point.y);
        return !near(now, updating) && now[2] > now[0] + 100;
      }, 20000, 'Play on the page', 200);
      assert.equal(world.installedRecord().version, release.version);
      assert.equal(launcher.exitStatus(), null);
      const lines = logText(world).split('\n').filter((l) => l.includes('[zarn_launcher_lib::window]'));
      assert.equal(lines.length, 1, lines.join('\n'));
      assert.match(lines[0], /\[WARN\] the page of window main stopped \(it crashed\); loading it again$/);
      await ctx.screenshot('back-installed');
    },
  },
  {
    name: 'a page that dies three times within a minute ends the launcher with an error',
    timeout: 120000,
    async run(ctx) {
      const world = await World.start(ctx);
      await world.startStudio();
      await world.seedInstall();
      world.writeConfig();
      const launcher = await world.launch();
      const d = launcher.driver;
      await waitForMainButton(d, 'Play', { disabled: false, ms: 30000 });
      let killed = [];
      for (const n of [1, 2]) {
        killed = killed.concat(await killPage(launcher));
        await nextWebProcess(launcher, killed);
        // Time for the page to load in the new process.
        await sleep(2000);
        assert.equal(launcher.exitStatus(), null, `the launcher ended after ${n} crash(es)`);
      }
      await killPage(launcher);
      assert.equal(await launcher.waitForExit(15000), 1);
      const text = logText(world);
      assert.match(text, /\[ERROR\] the page of window main stopped \(it crashed\), 3 times within a minute; the application ends\n/);
      assert.equal(text.match(/\[WARN\] the page of window main stopped/g)?.length, 2);
    },
  },
];
