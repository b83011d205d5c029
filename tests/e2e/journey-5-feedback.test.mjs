// The real launcher, journey 5: the player sends feedback, which the studio records with its
// payload; a studio answer of ok:false and one of HTTP 500 show their errors under the form; a
// 2xx answer too long to read counts as sent, with a warning in the log.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { By } from 'selenium-webdriver';
import { waitFor } from './lib/harness.mjs';
import { click, savePage, typeInto } from './lib/page.mjs';
import { World } from './lib/world.mjs';

// The line under the feedback form: {role, text}.
async function formLine(d) {
  return d.executeScript(`
    const panel = document.querySelector('section[aria-label="Player feedback"]');
    const line = panel.querySelector('form > div > span');
    return { role: line.getAttribute('role'), text: line.textContent };`);
}

async function send(d, text) {
  await typeInto(d, 'player-poll', text);
  await click(d, 'Send');
  return waitFor(async () => {
    const line = await formLine(d);
    return line.role ? line : null;
  }, 20000, 'the answer under the form');
}

export const tests = [
  {
    name: 'feedback recorded with its payload; ok:false and HTTP 500 show their errors; a long reply counts as sent',
    timeout: 120000,
    async run(ctx) {
      const world = await World.start(ctx);
      const studio = await world.startStudio();
      world.writeConfig();
      const launcher = await world.launch();
      const d = launcher.driver;
      await waitFor(async () => d.findElement(By.id('player-poll')).isEnabled(), 30000, 'the feedback form');

      const thanks = await send(d, '  More dragons, "please" — ünd soon.\n  ');
      assert.deepEqual(thanks, { role: 'status', text: 'Thank you — the studio will read this.' });
      assert.equal(await d.findElement(By.id('player-poll')).getAttribute('value'), '');
      await savePage(ctx, d, 'sent');
      const posts = await studio.feedback();
      assert.equal(posts.length, 1);
      assert.equal(posts[0].contentType, 'application/json');
      assert.equal(posts[0].body,
        '{"text":"More dragons, \\"please\\" — ünd soon.","launcherVersion":"0.2.4","channel":"release","platform":"linux"}');

      const endpoint = `${studio.url}/api/feedback`;
      await studio.reply('/api/feedback', { status: 200, body: '{"ok":false,"reason":"closed"}' });
      const refused = await send(d, 'A second thought');
      assert.deepEqual(refused, { role: 'alert', text: `network error: POST ${endpoint}: server returned 200 OK with ok:false` });
      assert.equal(await d.findElement(By.id('player-poll')).getAttribute('value'), 'A second thought', 'the text stays');
      await savePage(ctx, d, 'ok-false');

      await studio.reply('/api/feedback', { status: 500, body: 'boom', contentType: 'text/plain' });
      const broken = await send(d, 'A third thought');
      assert.deepEqual(broken, { role: 'alert', text: `network error: POST ${endpoint}: server returned HTTP 500 Internal Server Error` });
      await savePage(ctx, d, 'http-500');

      // Past the 1 MiB the launcher reads, even an ok:false is never seen: the studio has the text.
      await studio.reply('/api/feedback', { status: 200, body: `{"ok":false,"pad":"${' '.repeat(2 * 1024 * 1024)}"}` });
      const long = await send(d, 'A fourth thought');
      assert.deepEqual(long, { role: 'status', text: 'Thank you — the studio will read this.' });
      assert.equal(await d.findElement(By.id('player-poll')).getAttribute('value'), '');
      const log = world.logFiles().map((f) => fs.readFileSync(f, 'utf8')).join('');
      assert.match(log, /\]\[zarn_launcher_lib::commands\]\[WARN\] feedback reply is larger than 1048576 bytes; counted as sent\n/);
      assert.equal((await studio.feedback()).length, 4, 'every send reached the studio');
    },
  },
];
