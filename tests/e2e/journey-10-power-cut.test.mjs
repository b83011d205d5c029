// The real launcher, journey 10: the power goes once Play has appeared. The client folder lies
// on an ext4 file system of its own, and the cut is that file system's shutdown without a flush
// of its journal. Started again, the launcher either offers Play over a build whose every file
// is whole, or offers to install again; never Play over files that are empty. Then the player
// installs (when offered) and plays.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { run, waitFor } from './lib/harness.mjs';
import { LoopDisk, missingForPowerCuts } from './lib/disk.mjs';
import { click, mainButton, savePage, waitForMainButton } from './lib/page.mjs';
import { World, listFiles } from './lib/world.mjs';

// The files of the build's archive below its top folder, by their path in the client folder.
async function buildFiles(archive, dir) {
  await run('unzip', ['-q', archive, '-d', dir]);
  const top = path.join(dir, 'ProjectZarn');
  return new Map(listFiles(top).map((f) => [path.relative(top, f), fs.readFileSync(f)]));
}

// The build's files that are missing or differ in the client folder.
function damagedFiles(files, clientDir) {
  const damaged = [];
  for (const [name, bytes] of files) {
    let found;
    try { found = fs.readFileSync(path.join(clientDir, name)); } catch { damaged.push(`${name} (missing)`); continue; }
    if (!found.equals(bytes)) damaged.push(`${name} (${found.length} of ${bytes.length} bytes)`);
  }
  return damaged;
}

export const tests = [
  {
    name: 'power cut once Play appears, start again: Play over whole files or Install, never Play over empty ones',
    timeout: 240000,
    async run(ctx) {
      const missing = missingForPowerCuts();
      if (missing && process.env.CI === 'true') throw new Error(`the power-cut journey cannot run in CI: ${missing}`);
      if (missing) ctx.skip(`${missing} (it mounts an ext4 image on a loop device)`);

      const world = await World.start(ctx);
      const disk = await LoopDisk.make(ctx, world.dir);
      await world.startStudio();
      const release = world.summary.channels.release;
      const files = await buildFiles(release.archive, path.join(world.dir, 'expected'));
      world.clientDir = path.join(disk.mount, 'client');
      world.writeConfig({ clientPath: world.clientDir });

      let launcher = await world.launch();
      let d = launcher.driver;
      await waitForMainButton(d, 'Install', { disabled: false, ms: 30000 });
      await click(d, 'Install');
      await waitForMainButton(d, 'Play', { disabled: false, ms: 120000 });
      assert.deepEqual(damagedFiles(files, world.clientDir), [], 'the build is whole before the cut');
      await savePage(ctx, d, 'before-cut');

      // The power goes: the file system first, then the launcher with everything else.
      await disk.cut();
      launcher.kill('SIGKILL');
      await launcher.waitForExit();
      await launcher.close();
      await disk.remount();

      launcher = await world.launch();
      d = launcher.driver;
      const offer = await waitFor(async () => {
        const b = await mainButton(d);
        return ['Play', 'Install'].includes(b.label) && !b.disabled ? b : null;
      }, 30000, 'Play or Install after the cut');
      await savePage(ctx, d, 'after-cut');
      await ctx.screenshot('after-cut');
      const record = world.installedRecord();
      const damaged = damagedFiles(files, world.clientDir);
      if (offer.label === 'Play') {
        assert.equal(record?.version, release.version, 'Play is offered for the recorded build');
        assert.deepEqual(damaged, [], `Play is offered over ${damaged.length} of ${files.size} files that are not whole`);
      } else if (record !== null) {
        assert.deepEqual(damaged, [], `version.json names ${record.version} over files that are not whole`);
      }

      // The next run completes.
      if (offer.label === 'Install') {
        await click(d, 'Install');
        await waitForMainButton(d, 'Play', { disabled: false, ms: 120000 });
      }
      assert.deepEqual(damagedFiles(files, world.clientDir), []);
      assert.equal(world.installedRecord()?.version, release.version);
    },
  },
];
