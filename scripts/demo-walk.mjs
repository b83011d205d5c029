#!/usr/bin/env node
// The headless half of scripts/demo: starts Xvfb, openbox and WebKitWebDriver, opens the
// launcher (a build with automation) through WebDriver and walks the first journey, saving a
// screenshot of the page at each step. Its environment (ZARN_LAUNCHER_CONFIG, the XDG folders,
// the session bus) is handed to the launcher by the driver.
//   node scripts/demo-walk.mjs --launcher BINARY --out DIR [--log FILE]
import fs from 'node:fs';
import path from 'node:path';
import {
  closeSession, openSession, startDisplay, startDriver, stopAll, waitFor,
} from '../tests/e2e/lib/harness.mjs';
import { firstInstall } from '../tests/e2e/lib/journeys.mjs';
import { pageScreenshot } from '../tests/e2e/lib/page.mjs';
import { LAUNCHER_IDENTIFIER } from '../tests/e2e/lib/world.mjs';

const args = process.argv.slice(2);
const opt = (name) => { const i = args.indexOf(name); return i >= 0 ? args[i + 1] : undefined; };
const launcher = path.resolve(opt('--launcher') ?? '');
const outDir = path.resolve(opt('--out') ?? 'build/demo/screenshots');
const logFile = opt('--log');

async function main() {
  fs.rmSync(outDir, { recursive: true, force: true });
  fs.mkdirSync(outDir, { recursive: true });
  const display = await startDisplay();
  const driverUrl = await startDriver(display.env);
  const driver = await openSession(driverUrl, { binary: launcher, browserName: LAUNCHER_IDENTIFIER, timeout: 60000 });
  try {
    await waitFor(() => driver.executeScript(
      'return document.readyState === "complete" && !!document.querySelector(\'section[aria-label="Play"]\')'),
    30000, 'the launcher page');
    let n = 0;
    const shot = async (name) => {
      const file = path.join(outDir, `${String(++n).padStart(2, '0')}-${name}.png`);
      await pageScreenshot(driver, file);
      console.log(`    screenshot: ${file}`);
    };
    const release = JSON.parse(fs.readFileSync(path.join(path.dirname(outDir), 'studio.json'), 'utf8')).channels.release;
    console.log(`    Install ${release.version} (${release.size} bytes), then Play`);
    await firstInstall(driver, { version: release.version, shot });
    console.log('    the game ran and exited; the launcher is ready to play again');
  } finally {
    await closeSession(driver);
  }
  if (logFile) console.log(`    log file: ${logFile}`);
}

const stop = () => { stopAll().finally(() => process.exit(130)); };
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
main().then(async () => {
  await stopAll();
  process.exit(0);
}, async (err) => {
  console.error(`demo: the walk failed: ${err && err.stack || err}`);
  await stopAll();
  process.exit(1);
});
