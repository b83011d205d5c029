// The desktop framework, through its test application (lib/desktop/tests/app).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  closeSession, invoke, openSession, run, sleep, startCountingServer, startProcess, waitFor, withTimeout,
} from './lib/harness.mjs';
// The test application serves the launcher's policy, so the framework is tried with the one
// it serves in the product.
import { POLICY } from './lib/launcher.mjs';
import { busyCpus } from './lib/load.mjs';

const TITLE = 'Desktop Test';

const appBinary = (ctx) => path.join(ctx.buildDir, 'lib/desktop/tests/app/desktop-test-app');

// A session of the test application; closed, and its window gone, when the test ends.
async function session(ctx, args = []) {
  const driver = await openSession(ctx.driverUrl, { binary: appBinary(ctx), browserName: 'zarn-desktop-test', args });
  ctx.cleanups.push(async () => {
    await closeSession(driver);
    await waitFor(() => ctx.screen.window(TITLE).then(() => false, () => true), 10000, 'the window to close');
  });
  await waitFor(() => driver.executeScript('return document.readyState === "complete" && !!window.__DESKTOP__'), 15000, 'the page to load');
  return driver;
}

const near = (actual, expected, what, slack = 2) =>
  assert.ok(Math.abs(actual - expected) <= slack, `${what}: ${actual}, expected ${expected}`);

export const tests = [
  {
    name: 'command round trip answered from a worker thread',
    async run(ctx) {
      const d = await session(ctx);
      const r = await invoke(d, 'echo_from_worker', { value: { list: [1, 'ü', null], nested: { ok: true } } });
      assert.deepEqual(r, { ok: true, value: { echo: { list: [1, 'ü', null], nested: { ok: true } }, fromMainThread: false } });
      assert.deepEqual(await invoke(d, 'state_value'), { ok: true, value: 7 }, 'setup ran and the first stored value was kept');
      assert.deepEqual(await invoke(d, 'app.name'), { ok: true, value: 'Desktop Test' });
      assert.deepEqual(await invoke(d, 'app.version'), { ok: true, value: '1.0.0' });
      await ctx.screen.savePage(d, 'round-trip');
      await ctx.screenshot('screen');
    },
  },
  {
    name: 'an event the page fails to dispatch is reported back once, on the main thread',
    async run(ctx) {
      const d = await session(ctx);
      await d.executeAsyncScript(`const done = arguments[arguments.length - 1];
        window.__DESKTOP__.listen('test/lost', () => {}).then(done, done);`);
      // A page script that breaks the bridge's dispatch outside its guard around each handler.
      await d.executeScript(`const from = Array.from;
        Array.from = function (items, ...rest) {
          if (items && items[Symbol.toStringTag] === 'Map Iterator') throw new Error('dispatch broken by the page');
          return from.call(this, items, ...rest);
        };`);
      for (const payload of [1, 2]) {
        assert.deepEqual(await invoke(d, 'emit_from_worker', { event: 'test/lost', payload }), { ok: true, value: null });
      }
      await waitFor(async () => (await invoke(d, 'lost_events')).value.length >= 2, 5000, 'the loss reports');
      await sleep(300);
      const lost = (await invoke(d, 'lost_events')).value;
      assert.equal(lost.length, 2, JSON.stringify(lost));
      for (const l of lost) {
        assert.equal(l.fromMainThread, true);
        assert.match(l.error, /dispatch broken by the page/);
      }
    },
  },
  {
    // WebKit lets the script machine of the page's messages go once none has come for some
    // seconds; the answers here come 14 s after their command, twice in a row, once with a quick
    // command in between and once with an event every second, on a busy machine. Nothing may
    // talk to the page in the first 12 s: the driver's own calls would keep WebKit's machine busy.
    name: 'answers that come long after the command, with events meanwhile, reach the page',
    timeout: 90000,
    async run(ctx) {
      busyCpus(ctx);
      const d = await session(ctx);
      await d.executeAsyncScript(`const done = arguments[arguments.length - 1];
        window.__ticks = 0;
        window.__DESKTOP__.listen('tick', () => { window.__ticks++; }).then(done, done);`);
      for (const round of [1, 2]) {
        await d.executeScript(`window.__late = null;
          window.__DESKTOP__.invoke('answer_after', { ms: 14000, tick_ms: ${round === 1 ? 0 : 1000} }).then(
            (value) => { window.__late = { ok: true, value }; }, (error) => { window.__late = { ok: false, error }; });`);
        // A quick command while the slow one waits, after WebKit's idle time has passed.
        await sleep(12000);
        assert.deepEqual(await invoke(d, 'state_value'), { ok: true, value: 7 });
        const late = await waitFor(() => d.executeScript('return window.__late'), 30000, `the late answer of round ${round}`, 250);
        assert.equal(late.ok, true, JSON.stringify(late));
        assert.equal(late.value.waited, 14000);
        // The page keeps working: a quick command after the late one still round-trips.
        assert.deepEqual(await invoke(d, 'state_value'), { ok: true, value: 7 });
      }
      const ticks = await d.executeScript('return window.__ticks');
      assert.ok(ticks >= 10, `ticks delivered while the second answer waited: ${ticks}`);
    },
  },
  {
    name: 'rejections carry an object or a string as sent',
    async run(ctx) {
      const d = await session(ctx);
      assert.deepEqual(await invoke(d, 'fail_with_object'),
        { ok: false, error: { kind: 'config', message: 'configuration error: test failure' } });
      assert.deepEqual(await invoke(d, 'fail_with_string'), { ok: false, error: 'a plain failure' });
      assert.deepEqual(await invoke(d, 'get_confi'), { ok: false, error: 'unknown command get_confi' });
      assert.deepEqual(await invoke(d, 'drop_reply'), { ok: false, error: 'command drop_reply was dropped without a reply' });
      assert.deepEqual(await invoke(d, 'event.listen', { event: 'bad name' }), { ok: false, error: 'invalid event name: bad name' });
      assert.deepEqual(await invoke(d, 'event.unlisten', { event: 'x' }),
        { ok: false, error: 'invalid arguments for command event.unlisten: missing id' });
    },
  },
  {
    name: 'events reach a listener, and not after unlisten',
    async run(ctx) {
      const d = await session(ctx);
      const id = await d.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        window.__got = [];
        window.__DESKTOP__.listen('test/progress:1', (p, e) => window.__got.push([e, p])).then(done, done);`);
      assert.equal(typeof id, 'number');
      assert.deepEqual(await invoke(d, 'emit_from_worker', { event: 'test/progress:1', payload: { phase: 'downloading', received: 5 } }), { ok: true, value: null });
      await waitFor(() => d.executeScript('return window.__got.length === 1'), 5000, 'the event');
      assert.deepEqual(await d.executeScript('return window.__got'), [['test/progress:1', { phase: 'downloading', received: 5 }]]);
      // The page's own emit reaches the same listener.
      await invoke(d, 'event.emit', { event: 'test/progress:1', payload: 'from page' });
      await waitFor(() => d.executeScript('return window.__got.length === 2'), 5000, 'the page event');

      await d.executeAsyncScript(`const done = arguments[arguments.length - 1];
        window.__DESKTOP__.unlisten('test/progress:1', arguments[0]).then(done, done);`, id);
      await invoke(d, 'emit_from_worker', { event: 'test/progress:1', payload: { late: true } });
      await sleep(800);
      assert.equal(await d.executeScript('return window.__got.length'), 2, 'no delivery after unlisten');
      assert.deepEqual(await invoke(d, 'emit_from_worker', { event: 'bad name', payload: 1 }), { ok: false, error: 'invalid event name: bad name' });
    },
  },
  {
    name: 'content policy blocks inline scripts and other origins',
    async run(ctx) {
      const server = await startCountingServer();
      ctx.cleanups.push(() => server.close());
      const d = await session(ctx);
      const result = await d.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const origin = arguments[0];
        const violations = [];
        document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
        const s = document.createElement('script');
        s.textContent = 'window.__inlineRan = true;';
        document.head.appendChild(s);
        const img = new Promise((r) => { const i = new Image(); i.onload = () => r('loaded'); i.onerror = () => r('blocked'); i.src = origin + '/image.png'; });
        const fetched = fetch(origin + '/probe').then(() => 'reached', () => 'blocked');
        Promise.all([fetched, img]).then(([fetchResult, imageResult]) => setTimeout(() => done({
          inline: window.__inlineRan === true, fetchResult, imageResult, violations,
          inlineStyle: getComputedStyle(document.querySelector('main p:nth-child(2)')).color,
          dataImage: document.getElementById('data-image').naturalWidth,
        }), 200));`, server.url);
      assert.equal(result.inline, false, 'inline script ran');
      assert.equal(result.fetchResult, 'blocked');
      assert.equal(result.imageResult, 'blocked');
      assert.ok(result.violations.length >= 2, `violations: ${result.violations}`);
      assert.equal(result.inlineStyle, 'rgb(153, 255, 238)', 'inline style applies');
      assert.equal(result.dataImage, 1, 'data: image loads');
      assert.deepEqual(server.seen, [], 'the loopback server saw a request');

      const served = await d.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        Promise.all([fetch('/index.html'), fetch('/main.js'), fetch('/missing.js')]).then(([html, js, missing]) => done({
          csp: html.headers.get('content-security-policy'), htmlType: html.headers.get('content-type'),
          jsType: js.headers.get('content-type'), jsCsp: js.headers.get('content-security-policy'),
          missing: missing.status }), (e) => done(String(e)));`);
      assert.deepEqual(served, { csp: POLICY, htmlType: 'text/html', jsType: 'text/javascript', jsCsp: null, missing: 404 });
    },
  },
  {
    name: 'framework commands outside the table are refused',
    async run(ctx) {
      const d = await session(ctx);
      assert.deepEqual(await invoke(d, 'window.set_title', { title: 'x' }), { ok: false, error: 'command window.set_title is not allowed' });
      assert.deepEqual(await invoke(d, 'window.show'), { ok: false, error: 'command window.show is not allowed' });
      assert.deepEqual(await invoke(d, 'window.is_focused'), { ok: false, error: 'command window.is_focused is not allowed' });
      assert.deepEqual(await invoke(d, 'menu.new'), { ok: false, error: 'command menu.new is not supported' });
      assert.deepEqual(await invoke(d, 'opener.open_url', { url: 'file:///etc/passwd' }),
        { ok: false, error: 'command opener.open_url is not allowed to open file:///etc/passwd' });
      assert.deepEqual(await invoke(d, 'window.title'), { ok: true, value: TITLE });
    },
  },
  {
    name: 'navigation away from the page and new windows are refused',
    async run(ctx) {
      const server = await startCountingServer();
      ctx.cleanups.push(() => server.close());
      const d = await session(ctx);
      const opened = await d.executeScript(`
        const f = document.createElement('iframe');
        f.src = arguments[0] + '/frame';
        document.body.appendChild(f);
        const w = window.open(arguments[0] + '/popup');
        setTimeout(() => { location.href = arguments[0] + '/navigate'; }, 100);
        return w === null;`, server.url);
      assert.equal(opened, true, 'window.open returned a window');
      await sleep(1500);
      assert.equal(await withTimeout(d.getCurrentUrl(), 5000, 'current URL'), 'desktop-test://localhost/index.html');
      assert.deepEqual(server.seen, [], 'the loopback server saw a request');
      const ids = (await ctx.screen.xdotool('search', '--onlyvisible', '--name', '.').catch(() => '')).trim().split('\n').filter(Boolean);
      assert.equal(ids.length, 1, 'one window');
    },
  },
  {
    name: 'window opens at its size, centred, without a frame',
    async run(ctx) {
      const d = await session(ctx);
      const g = await ctx.screen.window(TITLE);
      assert.equal(g.width, 1120);
      assert.equal(g.height, 780);
      near(g.x, (ctx.display.width - 1120) / 2, 'x');
      near(g.y, (ctx.display.height - 780) / 2, 'y');
      // Undecorated: the page's own title bar is the top row of the window.
      await waitFor(async () => (await ctx.screen.pixel(g.x + 300, g.y + 5)).join() === '48,80,160', 10000, 'the title bar at the top edge');
      assert.deepEqual(await invoke(d, 'window.inner_size'), { ok: true, value: { width: 1120, height: 780 } });
      await ctx.screenshot('centred');
    },
  },
  {
    name: 'background colour shows before the page paints',
    timeout: 40000,
    async run(ctx) {
      // Started without the driver: the held page blocks its web process, and the window is
      // what we look at.
      const app = startProcess('desktop-test-app', appBinary(ctx), ['--page', 'hold.html'], { env: ctx.display.env });
      ctx.cleanups.push(async () => {
        try { process.kill(-app.pid, 'SIGTERM'); } catch { /* gone */ }
        await waitFor(() => app.exitCode !== null || app.signalCode !== null, 5000, 'the app to stop');
      });
      const g = await waitFor(() => ctx.screen.window(TITLE).catch(() => null), 15000, 'the window');
      const centre = [g.x + g.width / 2, g.y + g.height / 2];
      const first = await ctx.screen.pixel(...centre);
      await ctx.screenshot('before-paint');
      assert.deepEqual(first, [12, 18, 38], 'colour before the page painted');
      await waitFor(async () => (await ctx.screen.pixel(...centre)).join() === '255,255,255', 20000, 'the held page to paint white');
      await ctx.screenshot('after-paint');
    },
  },
  {
    name: 'drag and resize with the pointer',
    async run(ctx) {
      await session(ctx);
      const s = ctx.screen;
      const g = await s.window(TITLE);
      // Drag by the page's title bar.
      await s.xdotool('mousemove', g.x + 300, g.y + 16);
      await sleep(300);
      await s.xdotool('mousedown', 1);
      for (let i = 1; i <= 10; i++) {
        await s.xdotool('mousemove', g.x + 300 + 15 * i, g.y + 16 - 10 * i);
        await sleep(30);
      }
      await s.xdotool('mouseup', 1);
      const moved = await waitFor(async () => { const m = await s.window(TITLE); return m.x !== g.x ? m : null; }, 5000, 'the window to move');
      near(moved.x, g.x + 150, 'x after drag', 3);
      near(moved.y, g.y - 100, 'y after drag', 3);
      assert.equal(moved.width, 1120);

      // Resize from the bottom-right corner, then try to go below the minimum size.
      const drag = async (fromX, fromY, dx, dy) => {
        await s.xdotool('mousemove', fromX, fromY);
        await sleep(100);
        await s.xdotool('mousedown', 1);
        for (let i = 1; i <= 10; i++) {
          await s.xdotool('mousemove', Math.round(fromX + dx * i / 10), Math.round(fromY + dy * i / 10));
          await sleep(30);
        }
        await s.xdotool('mouseup', 1);
      };
      await drag(moved.x + moved.width - 2, moved.y + moved.height - 2, 120, 90);
      const bigger = await waitFor(async () => { const m = await s.window(TITLE); return m.width !== 1120 ? m : null; }, 5000, 'the window to grow');
      near(bigger.width, 1240, 'width after resize', 3);
      near(bigger.height, 870, 'height after resize', 3);
      await drag(bigger.x + bigger.width - 2, bigger.y + bigger.height - 2, -700, -500);
      const smallest = await waitFor(async () => { const m = await s.window(TITLE); return m.width < 1200 ? m : null; }, 5000, 'the window to shrink');
      assert.equal(smallest.width, 900, 'minimum width');
      assert.equal(smallest.height, 640, 'minimum height');
      await ctx.screenshot('resized');
    },
  },
  {
    name: 'border zones show resize cursors',
    async run(ctx) {
      await session(ctx);
      const s = ctx.screen;
      const g = await s.window(TITLE);
      const right = g.x + g.width - 2, bottom = g.y + g.height - 2, midX = g.x + 500, midY = g.y + 400;
      const points = [
        [g.x + 1, g.y + 1, 'nw-resize'], [midX, g.y + 1, 'n-resize'], [right, g.y + 1, 'ne-resize'],
        [g.x + 1, midY, 'w-resize'], [right, midY, 'e-resize'],
        [g.x + 1, bottom, 'sw-resize'], [midX, bottom, 's-resize'], [right, bottom, 'se-resize'],
      ];
      for (const [x, y, cursor] of points) {
        await s.xdotool('mousemove', x, y);
        await waitFor(async () => (await s.cursor()) === cursor, 3000, `${cursor} at ${x},${y}`);
        // Back inside the page the resize cursor goes away.
        await s.xdotool('mousemove', midX, midY);
        await waitFor(async () => !(await s.cursor()).endsWith('-resize'), 3000, `no resize cursor after ${cursor}`);
      }
    },
  },
  {
    name: 'minimise and maximise under a window manager',
    async run(ctx) {
      const d = await session(ctx);
      const s = ctx.screen;
      const g = await s.window(TITLE);
      const isMax = async () => (await invoke(d, 'window.is_maximized')).value;

      await invoke(d, 'window.toggle_maximize');
      await waitFor(async () => (await s.window(TITLE)).width === ctx.display.width, 5000, 'the window to fill the screen');
      assert.equal(await isMax(), true);
      await sleep(700);  // the page lays itself out at the new size
      await ctx.screenshot('maximised');
      await invoke(d, 'window.toggle_maximize');
      await waitFor(async () => (await s.window(TITLE)).width === 1120, 5000, 'the window to restore');
      assert.equal(await isMax(), false);

      // A double click on the drag region toggles maximise as well.
      const r = await s.window(TITLE);
      await s.xdotool('mousemove', r.x + 300, r.y + 16);
      await sleep(300);
      await s.xdotool('click', '--repeat', 2, '--delay', 80, 1);
      await waitFor(async () => (await s.window(TITLE)).width === ctx.display.width, 5000, 'double click to maximise');
      // Let the page lay itself out at the new size before clicking its title bar again.
      await sleep(700);
      await s.xdotool('mousemove', 300, 16);
      await sleep(300);
      await s.xdotool('click', '--repeat', 2, '--delay', 80, 1);
      await waitFor(async () => (await s.window(TITLE)).width === 1120, 5000, 'double click to restore');

      await invoke(d, 'window.minimize');
      await waitFor(async () => (await s.windowState(g.id)).includes('_NET_WM_STATE_HIDDEN'), 5000, 'the window to minimise');
      await waitFor(async () => (await invoke(d, 'window.is_minimized')).value === true, 5000, 'is_minimized');
      await s.xdotool('windowactivate', g.id);
      await waitFor(async () => !(await s.windowState(g.id)).includes('_NET_WM_STATE_HIDDEN'), 5000, 'the window to come back');
    },
  },
  {
    name: 'window icon comes from the PNG bytes',
    async run(ctx) {
      await session(ctx);
      const g = await ctx.screen.window(TITLE);
      const icon = await run('xprop', ['-id', g.id, '_NET_WM_ICON'], { env: ctx.display.env });
      assert.match(icon, /Icon \(16 x 16\)/, icon.slice(0, 200));
    },
  },
  {
    name: 'folder picker answers a path, or null when cancelled',
    timeout: 60000,
    async run(ctx) {
      const d = await session(ctx);
      const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zarn-picker-'));
      ctx.cleanups.push(() => fs.rmSync(folder, { recursive: true, force: true }));
      const pick = async (key) => {
        const answer = invoke(d, 'dialog.open', { title: 'Pick a test folder', directory: true, multiple: false, defaultPath: folder });
        const dialog = await waitFor(() => ctx.screen.window('Pick a test folder').catch(() => null), 10000, 'the dialog');
        await sleep(500);
        if (key === 'Return') await ctx.screenshot('picker');
        // Real key presses (XTEST) into the focused dialog: GTK ignores sent events.
        await ctx.screen.xdotool('windowactivate', '--sync', dialog.id).catch(() => {});
        await ctx.screen.xdotool('key', key);
        return answer;
      };
      assert.deepEqual(await pick('Escape'), { ok: true, value: null });
      assert.deepEqual(await pick('Return'), { ok: true, value: folder });
      assert.deepEqual(await invoke(d, 'dialog.open', { directory: 'yes' }),
        { ok: false, error: 'invalid arguments for command dialog.open: directory must be a boolean' });
    },
  },
  {
    name: 'opening a URL reports the failure of the system handler',
    async run(ctx) {
      const d = await session(ctx);
      // No program handles tel: here, so the opener must say so instead of claiming success.
      const r = await invoke(d, 'opener.open_url', { url: 'tel:+0123' });
      assert.equal(r.ok, false);
      assert.match(r.error, /^failed to open URL: /);
      assert.deepEqual(await invoke(d, 'opener.open_url', { url: 'tel:+0123', with: 'firefox' }),
        { ok: false, error: 'opening a URL with a named program is not supported' });
    },
  },
  {
    name: 'a worker answering after the window closed finds the handle inert',
    async run(ctx) {
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zarn-late-'));
      ctx.cleanups.push(() => fs.rmSync(dir, { recursive: true, force: true }));
      const report = path.join(dir, 'report.txt');
      const d = await session(ctx, ['--report', report]);
      // Not awaited: the answer comes after the page is gone.
      d.executeScript("window.__DESKTOP__.invoke('answer_after_close').catch(() => {}); return true;");
      await invoke(d, 'state_value');  // the worker has started once this round trip is back
      invoke(d, 'window.close').catch(() => {});
      await waitFor(() => fs.existsSync(report) && fs.readFileSync(report, 'utf8').includes('exit '), 20000, 'the report');
      // Under the sanitizers any touch of freed memory would have aborted before "exit".
      assert.equal(fs.readFileSync(report, 'utf8'), [
        'alive no', 'emit the application has ended', 'state null', 'reply answered', 'posted skipped', 'exit 0', '',
      ].join('\n'));
    },
  },
  {
    name: 'closing the window ends the application',
    async run(ctx) {
      const d = await session(ctx);
      invoke(d, 'window.close').catch(() => {});
      await waitFor(() => ctx.screen.window(TITLE).then(() => false, () => true), 10000, 'the window to close');
    },
  },
];
