// The real launcher, journey 6: the studio requires a newer launcher. Play and Update are
// refused until "Update launcher" has downloaded the installer, started it with /P /R /UPDATE,
// and the launcher has ended with exit code 0.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { invoke, waitFor } from './lib/harness.mjs';
import {
  click, hasButton, mainButton, pageText, waitForMainButton,
} from './lib/page.mjs';
import { World } from './lib/world.mjs';

export const tests = [
  {
    name: 'Play and Update refused; Update launcher runs the installer and exits with 0',
    timeout: 120000,
    async run(ctx) {
      const world = await World.start(ctx);
      const record = path.join(world.dir, 'installer-ran.log');
      const studio = await world.startStudio(['--launcher-update', '0.2.5', '--installer-record', record]);
      const offered = world.summary.launcher;
      await world.seedInstall({ version: '1.4.1' });
      world.writeConfig();
      const launcher = await world.launch();
      const d = launcher.driver;

      const blocked = await waitForMainButton(d, 'Update', { disabled: true, ms: 30000 });
      assert.equal(blocked.line, 'Update the launcher first — a newer version is required.');
      const text = await pageText(d);
      assert.ok(text.includes('A newer launcher is required before you can install or play.'));
      assert.ok(text.includes('0.2.4 → 0.2.5'));
      assert.ok(!text.includes('What would you like to see changed/added/improved upon?'), 'no feedback form');
      assert.ok(!(await hasButton(d, 'Play without updating')));
      await ctx.screen.savePage(d, 'update-required');

      // The back end refuses what the page keeps disabled.
      const refusal = { ok: false, error: { kind: 'selfUpdate', message: 'launcher update error: update the launcher before installing or playing' } };
      assert.deepEqual(await invoke(d, 'launch_game'), refusal);
      assert.deepEqual(await invoke(d, 'start_update'), refusal);
      assert.ok(!fs.existsSync(path.join(world.clientDir, 'ProjectZarn-ran.log')), 'the game did not start');

      await studio.fault(`/launcher/${path.basename(offered.path)}`, { slowChunk: 16, slowDelayMs: 100 });
      await click(d, 'Update launcher');
      const labels = new Set();
      await waitFor(async () => {
        const line = await d.executeScript(`
          const panel = document.querySelector('section[aria-label="Launcher update required"]');
          return panel ? panel.textContent : null;`).catch(() => null);
        if (line) for (const l of ['Downloading', 'Verifying installer integrity', 'Starting the installer', 'Installing launcher 0.2.5 — this window will close']) if (line.includes(l)) labels.add(l);
        return labels.has('Installing launcher 0.2.5 — this window will close') || launcher.exitStatus() !== null;
      }, 30000, 'the installer to start', 30);
      assert.ok(labels.has('Installing launcher 0.2.5 — this window will close'), `progress seen: ${[...labels]}`);
      await ctx.screen.savePage(d, 'installing-launcher').catch(() => {});
      assert.equal((await mainButton(d).catch(() => ({ label: 'Play' }))).label, 'Play');

      assert.equal(await launcher.waitForExit(15000), 0, 'the launcher exits with code 0');
      await waitFor(() => fs.existsSync(record), 5000, 'the installer to record its start');
      assert.equal(fs.readFileSync(record, 'utf8'), '/P /R /UPDATE\n');
      const installer = path.join(world.tmp, 'zarn-launcher-updates', path.basename(offered.path));
      assert.ok(fs.existsSync(installer), `the installer was downloaded to ${installer}`);
      await ctx.screenshot('after-exit');
    },
  },
];
