// Renders src/assets/brand-mark.svg into the 128 × 128 RGBA PNG the page ships, with the
// same headless Chromium the browser check uses. Run it after changing the SVG and commit both.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const svg = readFileSync(join(here, "../src/assets/brand-mark.svg"), "utf8");
const profile = mkdtempSync(join(tmpdir(), "brand-mark-"));
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--no-first-run"],
  viewport: { width: 128, height: 128 },
  deviceScaleFactor: 1,
});
try {
  const page = await browser.newPage();
  await page.setContent(`<html><body style="margin:0;background:transparent">${svg}</body></html>`);
  const png = await page.locator("svg").screenshot({ omitBackground: true });
  writeFileSync(join(here, "../src/assets/brand-mark-128.png"), png);
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
