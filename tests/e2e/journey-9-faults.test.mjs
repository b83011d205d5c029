// The real launcher, journey 9: faults that must not take it down. A slow studio: the manifest
// comes 12 s after the launcher asks for it and the feedback endpoint takes 14 s to answer, with
// every CPU busy; the launcher waits for both, shows the answer and stays up. A page that keeps
// dying ends the launcher with an error instead of leaving a window no one can use or close
// (a page that dies once: journey 11).
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { sleep, waitFor } from './lib/harness.mjs';
import { busyCpus } from './lib/load.mjs';
import { click, savePage, typeInto, waitForMainButton } from './lib/page.mjs';
import { killPage, logText, nextWebProcess } from './lib/reload.mjs';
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
