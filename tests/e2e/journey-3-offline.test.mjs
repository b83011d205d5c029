// The real launcher, journey 3: the studio goes away. The page says it is offline and the
// installed build still plays; when the studio is back with its realms under maintenance, Play
// waits for them.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { click, pageText, realmRow, savePage, waitForMainButton, waitForNotice } from './lib/page.mjs';
import { Studio, World } from './lib/world.mjs';

export const tests = [
  {
    name: 'offline notice and Play with the studio stopped, then maintenance',
    timeout: 150000,
    async run(ctx) {
      const world = await World.start(ctx);
      const studio = await world.startStudio(['--game-seconds', '1']);
      const release = world.summary.channels.release;
      await world.seedInstall();
      world.writeConfig();
      const launcher = await world.launch();
      const d = launcher.driver;
      const online = await waitForMainButton(d, 'Play', { disabled: false, ms: 30000 });
      assert.equal(online.line, '');
      assert.equal(await realmRow(d, 'Servers'), 'Realms online');

      await studio.stop();
      await click(d, 'Check for updates');
      const offline = await waitForNotice(d, 'Offline mode — playing the last installed build');
      assert.match(offline.detail, new RegExp(`^network error: .*127\\.0\\.0\\.1:${studio.port}/release/manifest\\.json`));
      const button = await waitForMainButton(d, 'Play', { disabled: false });
      assert.equal(button.line, 'Offline — launching the last installed build.');
      assert.equal(await realmRow(d, 'Servers'), 'Unknown (offline)');
      assert.equal(await realmRow(d, 'Latest'), 'Unavailable');
      assert.ok((await pageText(d)).includes('Patch notes unavailable while the launcher cannot reach the manifest.'));
      await savePage(ctx, d, 'offline');

      await click(d, 'Play');
      await waitForMainButton(d, 'Running', { disabled: true });
      await waitForMainButton(d, 'Play', { disabled: false, ms: 30000 });

      // The studio returns on the same port, its realms under maintenance.
      const manifest = JSON.parse(fs.readFileSync(release.manifest, 'utf8'));
      manifest.serverStatus = 'maintenance';
      fs.writeFileSync(release.manifest, JSON.stringify(manifest, null, 2));
      world.studio = await Studio.start(ctx.buildDir, world.studioRoot, { port: studio.port });
      await click(d, 'Check for updates');
      const maintenance = await waitForNotice(d, 'The realms are under maintenance');
      assert.equal(maintenance.role, 'status');
      assert.equal(maintenance.detail, 'Play unlocks when the servers return. You can still download the update.');
      const waiting = await waitForMainButton(d, 'Play', { disabled: true });
      assert.equal(waiting.line, 'The realms are under maintenance. Play unlocks when they return.');
      assert.equal(await realmRow(d, 'Servers'), 'Under maintenance');
      await savePage(ctx, d, 'maintenance');
    },
  },
];
