// The real launcher, journey 1: a player with an empty client folder installs the game and plays.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { firstInstall } from './lib/journeys.mjs';
import { savePage } from './lib/page.mjs';
import { World } from './lib/world.mjs';

export const tests = [
  {
    name: 'install with progress, play, the game exits with code 3',
    timeout: 180000,
    async run(ctx) {
      const world = await World.start(ctx);
      const studio = await world.startStudio(['--game-exit-code', '3', '--game-seconds', '2']);
      const release = world.summary.channels.release;
      // Slow enough for the progress to be seen, about 2 MiB in 2 s.
      await studio.fault(release.archivePath, { slowChunk: 65536, slowDelayMs: 60 });
      world.writeConfig({ launchArgs: ['-screen-fullscreen', '0', 'two words'] });
      const launcher = await world.launch();
      const d = launcher.driver;
      await firstInstall(d, {
        version: release.version,
        exitCode: 3,
        shot: (name) => savePage(ctx, d, name),
      });

      const record = world.installedRecord();
      assert.deepEqual(Object.keys(record), ['version', 'channel', 'sha256', 'installedAt']);
      assert.equal(record.version, release.version);
      assert.equal(record.channel, 'release');
      assert.equal(record.sha256, release.sha256);
      assert.match(record.installedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
      assert.ok(fs.existsSync(path.join(world.clientDir, 'ProjectZarn_Data/level0.bin')), 'the build was extracted without its top folder');
      const ran = fs.readFileSync(path.join(world.clientDir, 'ProjectZarn-ran.log'), 'utf8');
      assert.match(ran, new RegExp(`ran in ${world.clientDir} with arguments: \\[-screen-fullscreen\\] \\[0\\] \\[two words\\]\\n$`));
      assert.deepEqual(fs.readdirSync(world.stagingDir()), ['update.lock'], 'the archive is removed after the install');
      await ctx.screenshot('screen');
    },
  },
];
