// The real launcher, journey 11: a page whose web process is killed comes back showing what the
// back end does, and how the command that its predecessor started ended. An update shown again
// ends on Play when it succeeds, and in the failure's notice and an Update offer again when it
// fails after the kill; a launcher self-update is shown running and then its failure; a game
// that runs is shown running until it exits.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { sleep, waitFor } from './lib/harness.mjs';
import { click, mainButton, savePage, waitForMainButton } from './lib/page.mjs';
import { errorRedPixels, killPage, logText, manifestReads, near, paintedColour, screenPoint, showsBar, waitForColour } from './lib/reload.mjs';
import { World } from './lib/world.mjs';

// An error notice on the screen: a few hundred pixels of its red (counted on every other row
// and column); the page shows none of that red otherwise.
const NOTICE_RED = 40;

// Screenshots of the page at the window's first size and at its smallest, back at the first.
async function shootBothSizes(ctx, name) {
  const win = await ctx.screen.window('Project Zarn');
  await ctx.screenshot(`${name}-1120x780`);
  await ctx.screen.xdotool('windowsize', win.id, 900, 640);
  await sleep(3000);
  await ctx.screenshot(`${name}-900x640`);
  await ctx.screen.xdotool('windowsize', win.id, win.width, win.height);
  await sleep(3000);
}

// The launcher on an offered update, with the archive served slowly enough (about 45 s) that a
// page in a new web process, which can take 15 s to show on a loaded machine, still finds it
// running.
async function startSlowUpdate(ctx) {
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
  await studio.fault(release.archivePath, { slowChunk: 8192, slowDelayMs: 700 });
  await click(d, 'Update');
  await waitFor(async () => /^Downloading .+ of .+/.test((await mainButton(d)).line), 15000, 'the download to start');
  await waitFor(async () => !near(await ctx.screen.pixel(point.x, point.y), offer), 15000, 'the update on the screen');
  const busy = await paintedColour(ctx, point);
  await savePage(ctx, d, 'updating');
  return { world, studio, release, launcher, point, offer, busy };
}

export const tests = [
  {
    name: 'the web process killed during an update: the page comes back showing the update, then Play',
    timeout: 180000,
    async run(ctx) {
      const { world, studio, release, launcher, point, busy: updating } = await startSlowUpdate(ctx);
      const readsBefore = await manifestReads(studio);

      await killPage(launcher);
      const killedAt = Date.now();
      // The page loads again, takes over the update its predecessor started, and reads the
      // status. Its colour is that of the update before (a dimmed button), not the Update offer
      // a fresh page would show without knowing of the update.
      await waitFor(async () => (await manifestReads(studio)) > readsBefore, 20000, 'the new page to read the status');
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
      await shootBothSizes(ctx, 'back-installed');
    },
  },
  {
    name: 'killed during an update that then fails: the page comes back on the update, then shows the failure',
    timeout: 180000,
    async run(ctx) {
      const { world, studio, release, launcher, point, offer, busy } = await startSlowUpdate(ctx);
      const before = await errorRedPixels(ctx, 'before-kill');
      assert.ok(before < NOTICE_RED, `no notice before (${before} red pixels)`);
      const readsBefore = await manifestReads(studio);
      await killPage(launcher);
      // The digest the update checks against comes from the manifest read again after the
      // download: now it names other bytes.
      const manifest = JSON.parse(fs.readFileSync(release.manifest, 'utf8'));
      fs.writeFileSync(release.manifest, JSON.stringify({ ...manifest, sha256: '0'.repeat(64) }));

      await waitFor(async () => (await manifestReads(studio)) > readsBefore, 25000, 'the new page to read the status');
      await sleep(1500);
      await waitForColour(ctx, point, busy, 25000, 'the update on the page again');
      await sleep(1000);
      assert.ok(near(await ctx.screen.pixel(point.x, point.y), busy), 'the page stays on the update');
      assert.equal(world.installedRecord().version, '1.4.1', 'the update still runs');
      await shootBothSizes(ctx, 'back-updating');

      // The failure reaches the new page: the Update offer again, under the checksum notice.
      await waitFor(() => /\[ERROR\] update failed: /.test(logText(world)), 90000, 'the update to fail');
      await waitForColour(ctx, point, offer, 20000, 'the Update offer after the failure');
      const red = await errorRedPixels(ctx, 'failure-shown');
      assert.ok(red >= NOTICE_RED, `the failure is shown (${red} red pixels)`);
      assert.equal(world.installedRecord().version, '1.4.1');
      assert.match(logText(world), /\[ERROR\] update failed: checksum mismatch/);
      assert.equal(launcher.exitStatus(), null);
      await shootBothSizes(ctx, 'back-failed');
    },
  },
  {
    name: 'killed during a launcher self-update: the page comes back on it, then shows its failure',
    timeout: 150000,
    async run(ctx) {
      const world = await World.start(ctx);
      const record = path.join(world.dir, 'installer-ran.log');
      const studio = await world.startStudio(['--launcher-update', '0.2.5', '--installer-record', record]);
      const installer = world.summary.launcher.path;
      await world.seedInstall({ version: '1.4.1' });
      world.writeConfig();
      const launcher = await world.launch();
      const d = launcher.driver;
      await waitForMainButton(d, 'Update', { disabled: true, ms: 30000 });
      const panel = 'section[aria-label="Launcher update required"]';
      const point = await screenPoint(ctx, d, `${panel} button`);
      const offer = await paintedColour(ctx, point);
      // About 40 s for the installer.
      const size = fs.statSync(installer).size;
      await studio.fault(`/launcher/${path.basename(installer)}`, { slowChunk: Math.max(1, Math.floor(size / 40)), slowDelayMs: 1000 });
      await click(d, 'Update launcher');
      // The progress bar takes the button's place; its filled start shows the self-update.
      const bar = await waitFor(() => d.executeScript(`return document.querySelector(arguments[0]) !== null`, `${panel} [role="progressbar"]`), 15000, 'the progress bar')
        .then(() => screenPoint(ctx, d, `${panel} [role="progressbar"]`));
      await paintedColour(ctx, bar);
      const track = await ctx.screen.pixel(bar.right, bar.y);
      assert.ok(await showsBar(ctx, bar, track), 'the progress bar on the screen');
      await savePage(ctx, d, 'self-updating');
      const readsBefore = await manifestReads(studio);

      await killPage(launcher);
      // The bytes still to come are other bytes, so the installer fails its digest.
      const bytes = fs.readFileSync(installer);
      fs.writeFileSync(installer, Buffer.from(bytes.map((b) => (b === 0x20 ? 0x2a : b))));
      await waitFor(async () => (await manifestReads(studio)) > readsBefore, 25000, 'the new page to read the status');
      await sleep(1500);
      await waitFor(() => showsBar(ctx, bar, track), 25000, 'the self-update on the page again', 200);
      await sleep(1000);
      assert.ok(await showsBar(ctx, bar, track), 'the page stays on the self-update');
      await shootBothSizes(ctx, 'back-self-updating');

      await waitFor(() => /\[ERROR\] launcher download failed: /.test(logText(world)), 60000, 'the self-update to fail');
      await waitForColour(ctx, point, offer, 20000, 'Update launcher again after the failure');
      const red = await errorRedPixels(ctx, 'failure-shown');
      assert.ok(red >= NOTICE_RED, `the failure is shown (${red} red pixels)`);
      assert.equal(launcher.exitStatus(), null);
      assert.ok(!fs.existsSync(record), 'the installer did not run');
      await shootBothSizes(ctx, 'back-self-update-failed');
    },
  },
  {
    name: 'killed while the game runs: the page comes back on Running, then Play once the game exits',
    timeout: 150000,
    async run(ctx) {
      const world = await World.start(ctx);
      const studio = await world.startStudio(['--game-seconds', '40']);
      await world.seedInstall();
      world.writeConfig();
      const launcher = await world.launch();
      const d = launcher.driver;
      await waitForMainButton(d, 'Play', { disabled: false, ms: 30000 });
      const point = await screenPoint(ctx, d);
      const play = await paintedColour(ctx, point);
      await click(d, 'Play');
      await waitForMainButton(d, 'Running', { disabled: true, ms: 15000 });
      await waitFor(async () => !near(await ctx.screen.pixel(point.x, point.y), play), 15000, 'Running on the screen');
      const running = await paintedColour(ctx, point);
      const startedAt = Date.now();
      const readsBefore = await manifestReads(studio);

      await killPage(launcher);
      await waitFor(async () => (await manifestReads(studio)) > readsBefore, 25000, 'the new page to read the status');
      await sleep(1500);
      await waitForColour(ctx, point, running, 25000, 'Running on the page again');
      await sleep(1000);
      assert.ok(near(await ctx.screen.pixel(point.x, point.y), running), 'the page stays on Running');
      assert.ok(Date.now() - startedAt < 35000, 'the game still ran when the page came back');
      await shootBothSizes(ctx, 'back-running');

      await waitFor(() => /game exited with Some\(0\)/.test(logText(world)), 60000, 'the game to exit');
      await waitForColour(ctx, point, play, 20000, 'Play after the game exited');
      assert.equal(launcher.exitStatus(), null);
      await ctx.screenshot('back-exited');
    },
  },
];
