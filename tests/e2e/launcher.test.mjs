// The real launcher (zarn-launcher, automation build): its window, its page and its start-up.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { invoke, run, sleep, waitFor, withTimeout } from './lib/harness.mjs';
import { proxyEnvironment } from './lib/proxy.mjs';
import { IDENTIFIER, POLICY, TITLE, launcherBinary, launcherFolder, logLines, startLauncher, waitForFrame } from './lib/launcher.mjs';

const near = (actual, expected, what, slack = 2) =>
  assert.ok(Math.abs(actual - expected) <= slack, `${what}: ${actual}, expected ${expected}`);

const pageText = (d) => d.executeScript('return document.body.innerText');

const hasRenderNode = () => {
  try { return fs.readdirSync('/dev/dri').some((e) => e.startsWith('renderD')); } catch { return false; }
};

// The environment of each WebKit web process below the launcher (`pid`), as NAME=value texts.
function webProcessEnvironments(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc').filter((e) => /^\d+$/.test(e))) {
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      children.set(ppid, [...(children.get(ppid) ?? []), Number(entry)]);
    } catch { /* gone */ }
  }
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...(children.get(all[i]) ?? []));
  return all.filter((p) => {
    try { return fs.readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces'); } catch { return false; }
  }).map((p) => fs.readFileSync(`/proc/${p}/environ`, 'utf8').split('\0'));
}

const paintLine = (folder) => logLines(folder).find((l) => l.includes('[zarn_launcher_lib][INFO] paint: '));

export const tests = [
  {
    name: 'window opens at its size, centred, titled, without a frame',
    timeout: 90000,
    async run(ctx) {
      const { driver: d } = await startLauncher(ctx);
      const g = await waitFor(() => ctx.screen.window(TITLE).catch(() => null), 10000, 'the window');
      assert.equal(g.width, 1120);
      assert.equal(g.height, 780);
      near(g.x, (ctx.display.width - 1120) / 2, 'x');
      near(g.y, (ctx.display.height - 780) / 2, 'y');
      // No frame: the window manager draws nothing around it, and the page starts at its top.
      const extents = await run('xprop', ['-id', g.id, '_NET_FRAME_EXTENTS'], { env: ctx.display.env });
      assert.match(extents, /= 0, 0, 0, 0/, extents);
      const hints = await run('xprop', ['-id', g.id, 'WM_NORMAL_HINTS'], { env: ctx.display.env });
      assert.match(hints, /minimum size: 900 by 640/, hints);
      assert.deepEqual(await invoke(d, 'window.title'), { ok: true, value: TITLE });
      assert.deepEqual(await invoke(d, 'window.inner_size'), { ok: true, value: { width: 1120, height: 780 } });
      const icon = await run('xprop', ['-id', g.id, '_NET_WM_ICON'], { env: ctx.display.env });
      assert.match(icon, /Icon \(128 x 128\)/, 'the brand mark is the window icon');
      await waitFor(async () => (await pageText(d)).includes('launcher 0.2.4 · linux'), 15000, 'the footer');
      await waitForFrame(ctx, g.x + g.width - 2, g.y + 60);
      await ctx.screenshot('window');

      // No keyboard zoom: the page keeps its CSS size after the usual zoom keys.
      await ctx.screen.xdotool('windowactivate', '--sync', g.id).catch(() => {});
      await ctx.screen.xdotool('key', 'ctrl+plus', 'ctrl+equal', 'ctrl+minus');
      await sleep(500);
      assert.deepEqual(await d.executeScript('return [innerWidth, innerHeight, devicePixelRatio]'), [1120, 780, 1]);
      await ctx.screen.savePage(d, 'launcher-page');
    },
  },
  {
    name: 'the page is the embedded one, sent with the policy, and talks to the back end',
    timeout: 90000,
    async run(ctx) {
      const { driver: d, folder } = await startLauncher(ctx);
      assert.equal(await d.getCurrentUrl(), 'zarn://localhost/index.html');
      assert.equal(await d.getTitle(), TITLE);
      const served = await d.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        fetch('/index.html').then((r) => done({ csp: r.headers.get('content-security-policy'),
          type: r.headers.get('content-type') }), (e) => done(String(e)));`);
      assert.deepEqual(served, { csp: POLICY, type: 'text/html' });

      const info = await invoke(d, 'get_app_info');
      assert.deepEqual(info, { ok: true, value: {
        launcherVersion: '0.2.4', configPath: folder.configPath, configEnvVar: 'ZARN_LAUNCHER_CONFIG',
        tokenEnvVar: 'ZARN_GITHUB_TOKEN', tokenFromEnv: false, platform: 'linux' } });
      const footer = await waitFor(async () => {
        const el = await d.findElement(By.css('footer span.font-mono'));
        const text = await el.getText();
        return text.includes('linux') ? text : null;
      }, 15000, 'the footer to show the back end\'s answer');
      assert.equal(footer, 'launcher 0.2.4 · linux');
      const config = await invoke(d, 'get_config');
      assert.equal(config.value.manifest_url, 'http://127.0.0.1:9/{channel}/manifest.json');

      // The web view keeps its data (storage, caches) in the application's own folder.
      await waitFor(() => fs.readdirSync(path.join(folder.dataHome, IDENTIFIER)).some((e) => e !== 'logs'),
        10000, 'the web view\'s data beside the logs');

      // Start-up wrote its line into the log file, in the log layout.
      const line = logLines(folder).find((l) => l.includes('[zarn_launcher_lib][INFO] config: '));
      assert.match(line ?? '', /^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[zarn_launcher_lib\]\[INFO\] config: /);
      assert.ok(line.endsWith(`config: ${folder.configPath} (channel release, client ${folder.dir}/client)`), line);

      // Without a GPU render node the launcher paints on the CPU and says so; its web process,
      // which does the painting, has the setting.
      const paint = paintLine(folder);
      assert.match(paint ?? '', /\[INFO\] paint: (CPU|GPU) painting \(.+\)$/);
      if (!hasRenderNode()) {
        assert.ok(paint.endsWith('paint: CPU painting (software GL: no GPU render node in /dev/dri)'), paint);
        const web = webProcessEnvironments(Number(fs.readFileSync(folder.pidFile, 'utf8')));
        assert.ok(web.length > 0, 'a web process');
        for (const env of web) assert.ok(env.includes('WEBKIT_SKIA_ENABLE_CPU_RENDERING=1'), 'CPU painting in the web process');
      }
    },
  },
  {
    name: 'the player\'s own WebKit painting variable wins over the launcher\'s choice',
    timeout: 120000,
    async run(ctx) {
      // This asks for the GPU path, which on a software GL stack paints its first frame slowly.
      const { folder } = await startLauncher(ctx, { env: { WEBKIT_SKIA_ENABLE_CPU_RENDERING: '0' } });
      const paint = paintLine(folder);
      assert.ok(paint?.endsWith('paint: as the environment sets it (WEBKIT_SKIA_ENABLE_CPU_RENDERING=0)'), paint);
      const web = webProcessEnvironments(Number(fs.readFileSync(folder.pidFile, 'utf8')));
      assert.ok(web.length > 0, 'a web process');
      for (const env of web) {
        assert.deepEqual(env.filter((v) => v.startsWith('WEBKIT_SKIA_ENABLE_CPU_RENDERING=')), ['WEBKIT_SKIA_ENABLE_CPU_RENDERING=0']);
      }
    },
  },
  {
    name: 'a window setter and other commands outside the table are refused',
    timeout: 90000,
    async run(ctx) {
      const { driver: d } = await startLauncher(ctx);
      assert.deepEqual(await invoke(d, 'window.set_title', { title: 'x' }), { ok: false, error: 'command window.set_title is not allowed' });
      assert.deepEqual(await invoke(d, 'window.set_size', { width: 10, height: 10 }), { ok: false, error: 'command window.set_size is not allowed' });
      assert.deepEqual(await invoke(d, 'fs.read_text_file', { path: '/etc/passwd' }), { ok: false, error: 'command fs.read_text_file is not allowed' });
      assert.deepEqual(await invoke(d, 'Get_config'), { ok: false, error: 'unknown command Get_config' });
      assert.deepEqual(await invoke(d, 'save_config', {}), { ok: false, error: 'invalid arguments for command save_config: missing config' });
      assert.deepEqual(await invoke(d, 'window.title'), { ok: true, value: TITLE }, 'the window keeps its title');
    },
  },
  {
    name: 'title-bar buttons minimise, maximise and close; closing ends with code 0',
    timeout: 90000,
    async run(ctx) {
      const launcher = await startLauncher(ctx);
      const d = launcher.driver;
      const s = ctx.screen;
      const g = await waitFor(() => s.window(TITLE).catch(() => null), 10000, 'the window');
      const button = (label) => d.findElement(By.css(`header button[aria-label="${label}"]`));
      // The buttons act once the page has loaded its back-end adapter, which the footer shows.
      await waitFor(async () => (await pageText(d)).includes('launcher 0.2.4 · linux'), 15000, 'the footer');

      const geometry = async () => {
        const out = await s.xdotool('getwindowgeometry', '--shell', g.id);
        const v = Object.fromEntries(out.trim().split('\n').map((l) => l.split('=')));
        return { x: +v.X, y: +v.Y, width: +v.WIDTH, height: +v.HEIGHT };
      };
      await (await button('Maximize')).click();
      await waitFor(async () => (await invoke(d, 'window.is_maximized')).value, 5000, 'is_maximized');
      await waitFor(async () => (await geometry()).width === ctx.display.width, 5000, 'the window to fill the screen');
      await waitFor(async () => (await d.executeScript('return innerWidth')) === ctx.display.width, 5000, 'the page to lay out anew');
      await waitForFrame(ctx, ctx.display.width - 2, 60);
      await ctx.screenshot('maximised');
      await (await button('Maximize')).click();
      await waitFor(async () => (await geometry()).width === 1120, 5000, 'the window to restore');

      await (await button('Minimize')).click();
      await waitFor(async () => (await s.windowState(g.id)).includes('_NET_WM_STATE_HIDDEN'), 5000, 'the window to minimise');
      await s.xdotool('windowactivate', g.id);
      await waitFor(async () => !(await s.windowState(g.id)).includes('_NET_WM_STATE_HIDDEN'), 5000, 'the window to come back');

      // Real pointer input on the close button, as a player would close it.
      const r = await (await button('Close')).getRect();
      const now = await s.window(TITLE);
      await s.xdotool('mousemove', Math.round(now.x + r.x + r.width / 2), Math.round(now.y + r.y + r.height / 2));
      await sleep(200);
      await s.xdotool('click', 1);
      assert.equal(await launcher.exitCode(), 0);
      await waitFor(() => s.window(TITLE).then(() => false, () => true), 5000, 'the window to be gone');
    },
  },
  {
    name: 'a missing launcher.toml is created with the defaults',
    timeout: 90000,
    async run(ctx) {
      const folder = launcherFolder(ctx, { toml: null });
      const earlier = ctx.proxy.requests.length;
      const { driver: d } = await startLauncher(ctx, { folder });
      assert.ok(fs.readFileSync(folder.configPath, 'utf8').includes('channel = "release"'));
      const config = await invoke(d, 'get_config');
      assert.equal(config.value.client_path, 'ProjectZarn');
      assert.ok(logLines(folder).some((l) => l.endsWith(`(channel release, client ${folder.dir}/ProjectZarn)`)));

      // The page asks for the default studio's manifest, which is not on this machine: the
      // request goes to the harness's proxy, host name unresolved, and is refused there.
      const manifest = new URL(config.value.manifest_url.replaceAll('{channel}', 'release'));
      const https = manifest.protocol === 'https:';
      const asked = await waitFor(() => ctx.proxy.requests.slice(earlier).find((r) => r.host === manifest.hostname),
        20000, 'the default studio\'s manifest request at the proxy');
      assert.deepEqual(asked, {
        method: https ? 'CONNECT' : 'GET', host: manifest.hostname, port: Number(manifest.port || (https ? 443 : 80)), forwarded: false,
      });
    },
  },
  {
    name: 'without a display it prints the fatal message and exits non-zero',
    async run(ctx) {
      const folder = launcherFolder(ctx);
      const env = {
        ...ctx.display.env, ...proxyEnvironment(ctx.proxy.url), ZARN_LAUNCHER_CONFIG: folder.configPath, XDG_DATA_HOME: folder.dataHome,
      };
      delete env.DISPLAY;
      delete env.WAYLAND_DISPLAY;
      for (const automated of [false, true]) {
        const child = spawn(launcherBinary(ctx.buildDir, { automated }), [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
        let stderr = '';
        child.stderr.on('data', (b) => { stderr += b; });
        const [code] = await withTimeout(once(child, 'exit'), 20000, 'the launcher to give up');
        assert.notEqual(code, 0);
        assert.equal(stderr.trim().split('\n').at(-1), 'error while running Project Zarn launcher: cannot open the display');
      }
    },
  },
];
