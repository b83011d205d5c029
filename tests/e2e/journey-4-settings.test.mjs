// The real launcher, journey 4: the player saves a channel, a client folder and a GitHub token.
// launcher.toml is written without the token, the keyring holds it, and no log or file shows
// it; the status is checked again on the new channel. A save that cannot be written shows its
// error in the dialog.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { invoke, waitFor } from './lib/harness.mjs';
import {
  choose, click, pageText, realmRow, savePage, typeInto, waitForMainButton,
} from './lib/page.mjs';
import { filesContaining, World } from './lib/world.mjs';

const TOKEN = 'github_pat_e2eJourneyFour_0123456789abcdef';

async function openSettings(d) {
  await click(d, 'Launcher settings');
  await waitFor(async () => (await d.findElements(By.id('client_path'))).length === 1, 10000, 'the settings dialog');
}
const dialogOpen = async (d) => (await d.findElements(By.id('client_path'))).length === 1;

export const tests = [
  {
    name: 'save channel, client folder and token; the token only in the keyring; a refused save',
    timeout: 180000,
    async run(ctx) {
      const world = await World.start(ctx);
      const studio = await world.startStudio();
      const beta = world.summary.channels.beta;
      world.writeConfig();
      let launcher = await world.launch();
      let d = launcher.driver;
      await waitForMainButton(d, 'Install', { disabled: false, ms: 30000 });

      const betaClient = path.join(world.dir, 'games', 'zarn beta');
      await openSettings(d);
      await choose(d, 'channel', 'Beta — next patch, expect rough edges');
      await typeInto(d, 'client_path', betaClient);
      await typeInto(d, 'github_token', TOKEN);
      await savePage(ctx, d, 'settings-filled');
      await studio.control('reset');
      await click(d, 'Save and re-check');
      await waitFor(async () => !(await dialogOpen(d)), 10000, 'the dialog to close');

      // The re-check asks for the beta manifest and shows its build for the new folder.
      await waitFor(async () => (await realmRow(d, 'Latest')).startsWith(beta.version), 20000, 'the beta build');
      const asked = (await studio.requests()).map((r) => `${r.method} ${r.target}`);
      assert.ok(asked.includes('GET /beta/manifest.json'), `requests after the save: ${asked}`);
      assert.ok(!asked.includes('GET /release/manifest.json'), 'the old channel is not asked');
      assert.ok((await pageText(d)).includes('Beta realm'));
      assert.match(await realmRow(d, 'Client'), /zarn beta$/);
      await savePage(ctx, d, 'saved-beta');

      const toml = fs.readFileSync(world.configPath, 'utf8');
      assert.match(toml, /^channel = "beta"$/m);
      assert.ok(toml.includes(`client_path = ${JSON.stringify(betaClient)}`), toml);
      assert.ok(!/^github_token\s*=/m.test(toml) && !toml.includes(TOKEN), `launcher.toml holds no token:\n${toml}`);
      const inMemory = await invoke(d, 'get_config');
      assert.equal(inMemory.value.github_token, TOKEN);

      // A new launcher process reads the token back from the keyring, the file having none.
      await launcher.close();
      launcher = await world.launch();
      d = launcher.driver;
      const reloaded = await invoke(d, 'get_config');
      assert.equal(reloaded.value.github_token, TOKEN, 'the token comes back from the keyring');
      assert.equal(reloaded.value.channel, 'beta');

      // A save that cannot be written: launcher.toml has become a folder.
      fs.rmSync(world.configPath);
      fs.mkdirSync(world.configPath);
      await openSettings(d);
      await typeInto(d, 'launch_args', '-windowed');
      await click(d, 'Save and re-check');
      const alert = await waitFor(async () => {
        const found = await d.findElements(By.css('[role="dialog"] [role="alert"]'));
        return found.length ? found[0].getAttribute('textContent') : null;
      }, 10000, 'the error in the dialog');
      assert.match(alert, new RegExp(`^write config \\(${world.configPath.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\\): `));
      assert.ok(await dialogOpen(d), 'the dialog stays open');
      await savePage(ctx, d, 'save-refused');
      await click(d, 'Cancel');

      await launcher.close();
      const leaks = filesContaining(world.allFiles(), TOKEN);
      assert.deepEqual(leaks, [], 'no file holds the token (the logs and the launcher output included)');
      assert.ok(world.logFiles().length > 0, 'the launcher wrote its log');
      const sent = (await studio.requests()).filter((r) => JSON.stringify(r).includes(TOKEN));
      assert.deepEqual(sent, [], 'the studio never saw the token');
    },
  },
];
