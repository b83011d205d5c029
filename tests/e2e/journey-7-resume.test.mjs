// The real launcher, journey 7: the launcher is killed while the build comes in. Started again,
// it resumes from the partial file (the studio sees a Range request from the bytes already on
// disk) and ends with a verified installation.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { sleep, waitFor } from './lib/harness.mjs';
import { click, savePage, waitForMainButton } from './lib/page.mjs';
import { World } from './lib/world.mjs';

export const tests = [
  {
    name: 'SIGKILL mid-download, start again, resume from the .part file',
    timeout: 180000,
    async run(ctx) {
      const world = await World.start(ctx);
      const studio = await world.startStudio(['--payload-kib', '4096']);
      const release = world.summary.channels.release;
      // About 320 KB/s, so that the launcher is killed well before the end.
      await studio.fault(release.archivePath, { slowChunk: 32768, slowDelayMs: 100 });
      world.writeConfig();
      let launcher = await world.launch();
      let d = launcher.driver;
      await waitForMainButton(d, 'Install', { disabled: false, ms: 30000 });
      await click(d, 'Install');

      const part = path.join(world.stagingDir(), `ProjectZarn-${release.version}.zip.part`);
      const size = () => { try { return fs.statSync(part).size; } catch { return 0; } };
      await waitFor(() => size() > 0, 30000, 'the partial file');
      await savePage(ctx, d, 'downloading');
      await waitFor(() => size() >= 1024 * 1024, 30000, 'a megabyte on disk', 20);
      launcher.kill('SIGKILL');
      assert.equal(await launcher.waitForExit(), 128 + 9);
      await launcher.close();
      await sleep(300);
      const onDisk = size();
      assert.ok(onDisk > 0 && onDisk < release.size, `a partial file of ${onDisk} of ${release.size} bytes`);
      assert.equal(world.installedRecord(), null);

      await studio.control('reset');
      launcher = await world.launch();
      d = launcher.driver;
      await waitForMainButton(d, 'Install', { disabled: false, ms: 30000 });
      await click(d, 'Install');
      await waitForMainButton(d, 'Play', { disabled: false, ms: 60000 });
      await savePage(ctx, d, 'installed');

      const gets = (await studio.requests()).filter((r) => r.method === 'GET' && r.target === release.archivePath);
      assert.ok(gets.length >= 1, 'the archive was asked for again');
      assert.equal(gets[0].headers.range, `bytes=${onDisk}-`, 'the first request resumes from the bytes on disk');
      const record = world.installedRecord();
      assert.equal(record.version, release.version);
      assert.equal(record.sha256, release.sha256);
      assert.deepEqual(fs.readdirSync(world.stagingDir()), ['update.lock'], 'no partial file or archive is left');
    },
  },
];
