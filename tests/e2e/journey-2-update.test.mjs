// The real launcher, journey 2: an installed build is offered a newer one. A digest that the
// studio republishes while the archive comes in fails the check on screen and leaves no archive;
// the next try installs the update, and the game plays.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { waitFor } from './lib/harness.mjs';
import {
  click, mainButton, realmRow, savePage, waitForMainButton, waitForNotice,
} from './lib/page.mjs';
import { World } from './lib/world.mjs';

export const tests = [
  {
    name: 'update, a digest republished mid-download, the update again, then Play',
    timeout: 180000,
    async run(ctx) {
      const world = await World.start(ctx);
      const studio = await world.startStudio(['--game-seconds', '1']);
      const release = world.summary.channels.release;
      await world.seedInstall({ version: '1.4.1' });
      world.writeConfig();
      const launcher = await world.launch();
      const d = launcher.driver;

      const offer = await waitForMainButton(d, 'Update', { disabled: false, ms: 30000 });
      assert.equal(offer.line, `1.4.1 → ${release.version}Play without updating`);
      assert.match(await realmRow(d, 'Installed'), /^1\.4\.1/);
      assert.match(await realmRow(d, 'Latest'), new RegExp(`^${release.version.replace(/\./g, '\\.')}Update$`));
      await savePage(ctx, d, 'update-offered');

      // The studio republishes the same version with another digest while the archive is sent.
      await studio.fault(release.archivePath, { slowChunk: 65536, slowDelayMs: 80 });
      const manifestFile = world.summary.channels.release.manifest;
      const published = fs.readFileSync(manifestFile, 'utf8');
      const other = 'ab'.repeat(32);
      await click(d, 'Update');
      await waitFor(async () => /^Downloading .+ of .+/.test((await mainButton(d)).line), 15000, 'the download to start');
      fs.writeFileSync(manifestFile, published.replace(release.sha256, other.toUpperCase()));
      const failed = await waitForNotice(d, 'Download failed verification', 60000);
      assert.equal(failed.detail, `checksum mismatch: expected ${other}, got ${release.sha256}`);
      await savePage(ctx, d, 'checksum-failed');
      const staged = path.join(world.stagingDir(), `ProjectZarn-${release.version}.zip`);
      for (const leftover of [staged, `${staged}.part`, `${staged}.tmp`]) {
        assert.ok(!fs.existsSync(leftover), `${path.basename(leftover)} is gone`);
      }
      assert.equal(world.installedRecord().version, '1.4.1', 'the old build stays recorded');

      // Back to the published digest: the update goes through.
      fs.writeFileSync(manifestFile, published);
      await click(d, 'Dismiss');
      await click(d, 'Update');
      await waitForMainButton(d, 'Play', { disabled: false, ms: 60000 });
      assert.equal(world.installedRecord().version, release.version);
      assert.equal(world.installedRecord().sha256, release.sha256);
      assert.match(await realmRow(d, 'Latest'), /Up to date$/);
      await savePage(ctx, d, 'updated');

      await click(d, 'Play');
      await waitForMainButton(d, 'Running', { disabled: true });
      await waitForMainButton(d, 'Play', { disabled: false, ms: 30000 });
      await savePage(ctx, d, 'played');
    },
  },
];
