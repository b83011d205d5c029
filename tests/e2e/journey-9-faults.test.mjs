// The real launcher, journey 9: faults that must not take it down. A slow studio: the manifest
// comes 12 s after the launcher asks for it and the feedback endpoint takes 14 s to answer, with
// every CPU busy; the launcher waits for both, shows the answer and stays up. A page whose web
// process is killed during an update comes back showing the update; a page that keeps dying ends
// the launcher with an error instead of leaving a window no one can use or close.
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { sleep, waitFor } from './lib/harness.mjs';
import { busyCpus } from './lib/load.mjs';
import { click, mainButton, savePage, typeInto, waitForMainButton } from './lib/page.mjs';
import { killPage, logText, near, nextWebProcess, paintedColour, screenPoint, waitForColour } from './lib/reload.mjs';
import { World } from './lib/world.mjs';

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
      const point = await screenPoint(ctx, d);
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
      // The page loads again, takes over the update its predecessor started, and reads the
      // status. Its colour is that of the update before (a dimmed button), not the Update offer
      // a fresh page would show without knowing of the update.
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
