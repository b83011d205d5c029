// The real launcher, journey 8: the window at its minimum size (900 × 640) and at its first size
// (1120 × 780). With sixteen patch notes under a notice, the last note can be scrolled into view
// by the wheel's boxes and by the keyboard; with a required launcher update whose notes run to
// 3,600 characters, the panel's heading together with "Update launcher", its progress and the
// retry after a failed download are in view without scrolling and not covered by the docked play
// panel, and the notes scroll in an area of their own that the keyboard reaches.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { sleep, waitFor } from './lib/harness.mjs';
import { click, savePage, waitForMainButton, waitForNotice } from './lib/page.mjs';
import { World } from './lib/world.mjs';

const NOTES = 16;
// Launcher notes of 3,600 characters: in one column they once made the dock 784 px tall, higher
// than the 640 px window.
const LAUNCHER_NOTES = 'This launcher starts faster, draws a calmer title bar and resumes broken downloads. '
  .repeat(50).slice(0, 3599) + '!';
const SIZES = [[900, 640], [1120, 780]];

// Resizes the window until the page's viewport is `width` × `height`: the frameless window's
// outer size is its inner size, but a window manager may still adjust the first request.
async function resize(driver, width, height) {
  let inner;
  for (let i = 0; i < 5; i++) {
    inner = await driver.executeScript('return [innerWidth, innerHeight]');
    if (inner[0] === width && inner[1] === height) return;
    const rect = await driver.manage().window().getRect();
    await driver.manage().window().setRect({ width: rect.width + width - inner[0], height: rect.height + height - inner[1] });
    await sleep(300);
  }
  assert.deepEqual(inner, [width, height], 'the page viewport after resizing');
}

// Page-side helpers shared by the checks below, prepended to each script.
const HELPERS = `
  const main = document.querySelector('main');
  // Whether a player sees the element: inside the window and every box that clips it, and the
  // topmost thing at its centre (what a click there hits) is the element or inside it.
  const seen = (el) => {
    const r = el.getBoundingClientRect();
    if (r.height === 0 || r.top < 0 || r.bottom > innerHeight) return false;
    for (let box = el.parentElement; box; box = box.parentElement) {
      if (getComputedStyle(box).overflowY === 'visible') continue;
      const b = box.getBoundingClientRect();
      if (r.top < b.top - 0.5 || r.bottom > b.bottom + 0.5) return false;
    }
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return !!hit && (hit === el || el.contains(hit));
  };
  const byText = (selector, text) => [...document.querySelectorAll(selector)].find((e) => e.textContent.trim() === text) ?? null;
`;

// Brings the last patch note into view the way a player can: scrollIntoView, then every box
// that no wheel or key can scroll (hidden overflow) put back where it was, then the page's own
// scrolling area moved on in wheel-sized steps while the note is still hidden (under the dock).
async function lastNoteReachable(driver) {
  return driver.executeScript(`${HELPERS}
    const notes = document.querySelectorAll('section[aria-label="Chronicle of changes"] li');
    const note = notes[notes.length - 1];
    const boxes = [];
    for (let box = note.parentElement; box; box = box.parentElement) boxes.push([box, box.scrollTop]);
    note.scrollIntoView({ block: 'nearest' });
    const forced = [];
    for (const [box, top] of boxes) {
      const overflow = getComputedStyle(box).overflowY;
      if (overflow === 'auto' || overflow === 'scroll' || box.scrollTop === top) continue;
      forced.push(box.tagName.toLowerCase() + '.' + [...box.classList].join('.'));
      box.scrollTop = top;
    }
    for (let step = 0; step < 40 && !seen(note); step++) main.scrollTop += 40;
    const viewport = note.closest('[data-radix-scroll-area-viewport]');
    return { count: notes.length, text: note.textContent, seen: seen(note), forced, viewportScrolled: viewport ? viewport.scrollTop : null };`);
}

// Whether the launcher-update control (`what`: its button, or its progress bar) is seen together
// with the panel's heading, with the page at its top and at its end, and where the realm status
// panel is. The page is left where it was.
async function launcherControl(driver, what) {
  return driver.executeScript(`${HELPERS}
    const panel = document.querySelector('section[aria-label="Launcher update required"]');
    const target = arguments[0] === 'button' ? byText('button', 'Update launcher') : panel && panel.querySelector('[role="progressbar"]');
    if (!target) return null;
    const heading = panel.querySelector('h2');
    const was = main.scrollTop;
    main.scrollTop = 0;
    const atTop = seen(target) && seen(heading);
    main.scrollTop = main.scrollHeight;
    const atEnd = seen(target) && seen(heading);
    main.scrollTop = was;
    const realm = document.querySelector('section[aria-label="Realm status"]').getBoundingClientRect();
    return { atTop, atEnd, realmTop: Math.round(realm.top) };`, what);
}

export const tests = [
  {
    name: 'patch notes and the launcher update reachable at 900 × 640 and 1120 × 780',
    timeout: 240000,
    async run(ctx) {
      const world = await World.start(ctx);
      const record = path.join(world.dir, 'installer-ran.log');
      // Realms offline: the notice above the patch notes that a manifest alone produces.
      const studio = await world.startStudio(['--changelog-lines', String(NOTES), '--server-status', 'offline',
        '--launcher-update', '0.2.5', '--installer-record', record]);
      for (const { manifest } of Object.values(world.summary.channels)) {
        const published = JSON.parse(fs.readFileSync(manifest, 'utf8'));
        published.launcher.notes = LAUNCHER_NOTES;
        fs.writeFileSync(manifest, JSON.stringify(published, null, 2));
      }
      const installer = world.summary.launcher.path;
      const original = fs.readFileSync(installer);
      // The same length with other bytes: the download completes and fails its verification, so
      // the update can be started again and again.
      fs.writeFileSync(installer, Buffer.from(original.map((b) => b ^ 1)));
      await world.seedInstall();
      world.writeConfig();
      const launcher = await world.launch();
      const d = launcher.driver;
      await waitForMainButton(d, 'Play', { disabled: true, ms: 30000 });
      await waitForNotice(d, 'The realms are offline');

      for (const [width, height] of SIZES) {
        const size = `${width}x${height}`;
        await resize(d, width, height);
        await waitFor(() => d.executeScript('return getComputedStyle(document.querySelector("main > div")).display === arguments[0]',
          width >= 1024 ? 'grid' : 'flex'), 5000, `the ${size} layout`);

        const notes = await lastNoteReachable(d);
        assert.equal(notes.count, NOTES);
        assert.equal(notes.text, `Patch note ${NOTES} of ${NOTES}.`);
        assert.deepEqual(notes.forced, [], `${size}: boxes that only scrollIntoView can scroll`);
        assert.ok(notes.seen, `${size}: the last patch note can be scrolled into view`);
        assert.ok(notes.viewportScrolled > 0, `${size}: the patch notes' own area scrolled`);
        await savePage(ctx, d, `${size}-last-note`);

        // The keyboard: the notes' area is a tab stop, and End scrolls it to the last note.
        const viewport = await d.findElement(By.css('section[aria-label="Chronicle of changes"] [data-radix-scroll-area-viewport]'));
        await d.executeScript('arguments[0].scrollTop = 0; document.querySelector("main").scrollTop = 0', viewport);
        assert.equal(await viewport.getAttribute('tabindex'), '0');
        await viewport.sendKeys(Key.END);
        await waitFor(() => d.executeScript('const v = arguments[0]; return v.scrollTop > 0 && v.scrollTop + v.clientHeight >= v.scrollHeight - 1', viewport),
          5000, `${size}: End to scroll the patch notes to their end`);
        assert.equal(await d.executeScript('return document.activeElement === arguments[0]', viewport), true);

        const offered = await launcherControl(d, 'button');
        assert.deepEqual({ ...offered, realmTop: 0 }, { atTop: true, atEnd: true, realmTop: 0 }, `${size}: "Update launcher" in view`);
        await savePage(ctx, d, `${size}-launcher-update`);

        // The launcher notes: a tab stop whose End key shows their last words inside the window.
        const notesArea = await d.findElement(By.css('section[aria-label="Launcher update required"] [data-radix-scroll-area-viewport]'));
        assert.equal(await notesArea.getAttribute('tabindex'), '0');
        assert.equal(await d.executeScript('return arguments[0].textContent', notesArea), LAUNCHER_NOTES);
        await d.executeScript('arguments[0].scrollTop = 0', notesArea);
        await notesArea.sendKeys(Key.END);
        await waitFor(() => d.executeScript(`${HELPERS}
          const v = arguments[0];
          return v.scrollTop > 0 && v.scrollTop + v.clientHeight >= v.scrollHeight - 1 && seen(v)`, notesArea),
        5000, `${size}: End to scroll the launcher notes to their end, in view`);
        await savePage(ctx, d, `${size}-launcher-notes-end`);
        await d.executeScript('arguments[0].scrollTop = 0', notesArea);

        await studio.fault(`/launcher/${path.basename(installer)}`, { slowChunk: 16, slowDelayMs: 150 });
        await click(d, 'Update launcher');
        const running = await waitFor(() => launcherControl(d, 'progress'), 10000, `${size}: the launcher update's progress`);
        assert.deepEqual({ ...running, realmTop: 0 }, { atTop: true, atEnd: true, realmTop: 0 }, `${size}: the progress in view`);
        await savePage(ctx, d, `${size}-launcher-progress`);

        const failed = await waitForNotice(d, 'Download failed verification', 30000);
        assert.equal(failed.role, 'alert');
        const retry = await waitFor(() => launcherControl(d, 'button'), 10000, `${size}: "Update launcher" again`);
        assert.deepEqual({ ...retry, realmTop: 0 }, { atTop: true, atEnd: true, realmTop: 0 }, `${size}: the retry in view`);
        await savePage(ctx, d, `${size}-launcher-retry`);
        // In two columns the panels above the play panel stay put while its content changes.
        if (width >= 1024) assert.deepEqual([running.realmTop, retry.realmTop], [offered.realmTop, offered.realmTop], 'the realm status panel stays still');
        await click(d, 'Dismiss');
      }
      assert.equal(launcher.exitStatus(), null, 'the launcher is still running');
      assert.ok(!fs.existsSync(record), 'the failed installer never ran');
    },
  },
];
