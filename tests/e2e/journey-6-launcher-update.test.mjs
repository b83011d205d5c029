// The real launcher, journey 6: the studio requires a newer launcher. Play and Update are
// refused until "Update launcher" has downloaded the installer, started it with /P /R /UPDATE,
// and the launcher has ended with exit code 0.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { invoke, waitFor } from './lib/harness.mjs';
import { click, hasButton, pageText, savePage, waitForMainButton } from './lib/page.mjs';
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
      await savePage(ctx, d, 'update-required');

      // The back end refuses what the page keeps disabled.
      const refusal = { ok: false, error: { kind: 'selfUpdate', message: 'launcher update error: update the launcher before installing or playing' } };
      assert.deepEqual(await invoke(d, 'launch_game'), refusal);
      assert.deepEqual(await invoke(d, 'start_update'), refusal);
      assert.ok(!fs.existsSync(path.join(world.clientDir, 'ProjectZarn-ran.log')), 'the game did not start');

      await studio.fault(`/launcher/${path.basename(offered.path)}`, { slowChunk: 16, slowDelayMs: 100 });
      await click(d, 'Update launcher');
      // The panel's progress until the launcher goes; the last label is caught on screen in the
      // 600 ms the launcher waits before it exits.
      const wanted = ['Downloading', 'Verifying installer integrity', 'Starting the installer',
        'Installing launcher 0.2.5 — this window will close'];
      const labels = new Set();
      const button = [];
      await waitFor(async () => {
        const seen = await d.executeScript(`
          const panel = document.querySelector('section[aria-label="Launcher update required"]');
          const main = document.querySelector('section[aria-label="Play"] button');
          return panel && { panel: panel.textContent, main: main.textContent.trim(), disabled: main.disabled };`).catch(() => null);
        if (seen) {
          for (const l of wanted) if (seen.panel.includes(l)) labels.add(l);
          button.push(seen);
          if (labels.has(wanted[3]) && !labels.has('shot')) {
            labels.add('shot');
            await savePage(ctx, d, 'installing-launcher').catch(() => {});
          }
        }
        return launcher.exitStatus() !== null;
      }, 30000, 'the launcher to exit', 20);
      assert.ok(labels.has(wanted[3]), `progress seen: ${[...labels]}`);
      assert.ok(button.every((b) => b.disabled), 'the main button stays disabled during the self-update');
      assert.ok(button.some((b) => b.main === 'Play'), 'the main button reads Play while the launcher updates itself');
      assert.equal(launcher.exitStatus(), 0, 'the launcher exits with code 0');
      await waitFor(() => fs.existsSync(record), 5000, 'the installer to record its start');
      assert.equal(fs.readFileSync(record, 'utf8'), '/P /R /UPDATE\n');
      const installer = path.join(world.tmp, 'zarn-launcher-updates', path.basename(offered.path));
      assert.ok(fs.existsSync(installer), `the installer was downloaded to ${installer}`);
      await ctx.screenshot('after-exit');
    },
  },
];
