// Journeys through the launcher's page that more than one caller walks: the end-to-end tests and
// the headless demo (scripts/demo-walk.mjs) share the first install.
import assert from 'node:assert/strict';
import { waitFor } from './harness.mjs';
import { click, mainButton, notice, waitForMainButton, waitForNotice } from './page.mjs';

// From an empty client folder: Install, the download's progress with sizes, Play, "Running",
// and the game's end. `shot(name)` saves a screenshot; `exitCode` is what the game build exits
// with. Returns the progress lines seen while the build came in.
export async function firstInstall(driver, { version, exitCode = 0, shot = async () => {} }) {
  const offer = await waitForMainButton(driver, 'Install', { disabled: false, ms: 30000 });
  assert.equal(offer.line, `Download ${version} into the client folder.`);
  await shot('install-offered');

  await click(driver, 'Install');
  const seen = new Set();
  let shotTaken = false;
  await waitFor(async () => {
    const b = await mainButton(driver);
    if (b.label === 'Updating') {
      seen.add(b.line.replace(/\d+%$/, '').trim());
      if (!shotTaken && /^Downloading .+ of .+/.test(b.line)) {
        shotTaken = true;
        await shot('downloading');
      }
      return false;
    }
    return b.label === 'Play' && !b.disabled;
  }, 120000, 'the installation to finish', 50);
  const sized = [...seen].filter((l) => /^Downloading \d+(\.\d+)? [KMG]?B of \d+(\.\d+)? [KMG]?B$/.test(l));
  assert.ok(sized.length > 0, `a download progress line with sizes, saw ${JSON.stringify([...seen])}`);
  await shot('installed');

  await click(driver, 'Play');
  const running = await waitForMainButton(driver, 'Running', { disabled: true, ms: 15000 });
  assert.equal(running.line, 'Project Zarn is running. The launcher will unlock when it closes.');
  await shot('running');

  await waitForMainButton(driver, 'Play', { disabled: false, ms: 30000 });
  if (exitCode !== 0) {
    const n = await waitForNotice(driver, `The game exited with code ${exitCode}`);
    assert.equal(n.detail, 'Check the Player.log in the client folder if this keeps happening.');
  } else {
    assert.equal(await notice(driver), null, 'a clean exit shows no notice');
  }
  await shot('game-exited');
  return [...seen];
}
