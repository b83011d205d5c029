// Browser check of the built page: serves ui/dist on loopback with the launcher's content
// security policy, drives Debian's Chromium through a set of situations of the simulated back
// end, asserts what the player must see, and saves screenshots at the window's first and
// smallest size.
import { createReadStream, existsSync, mkdirSync, mkdtempSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const dist = resolve(here, "../../dist");
const shots = resolve(process.env.SCREENSHOT_DIR ?? join(here, "../../test-output/screenshots"));
const CSP =
  "default-src 'self' ipc: http://ipc.localhost; img-src 'self' data: asset: http://asset.localhost; style-src 'self' 'unsafe-inline'; font-src 'self' data:";
const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
};
const SIZES = [
  { name: "1120x780", width: 1120, height: 780 },
  { name: "900x640", width: 900, height: 640 },
];
const STEP_TIMEOUT = 15000;

if (!existsSync(join(dist, "index.html"))) {
  console.error(`browser check: ${dist}/index.html is missing; build the page first`);
  process.exit(1);
}
mkdirSync(shots, { recursive: true });

const server = createServer((req, res) => {
  const path = decodeURIComponent(new URL(req.url ?? "/", "http://127.0.0.1").pathname);
  if (path === "/favicon.ico") {
    // The browser asks for it on its own; the page has none.
    res.writeHead(204).end();
    return;
  }
  const file = normalize(join(dist, path === "/" ? "index.html" : path));
  if (!file.startsWith(dist + "/") || !existsSync(file) || !statSync(file).isFile()) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, {
    "Content-Type": TYPES[extname(file)] ?? "application/octet-stream",
    "Content-Security-Policy": CSP,
  });
  createReadStream(file).pipe(res);
});
await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
const origin = `http://127.0.0.1:${server.address().port}`;

const profile = mkdtempSync(join(tmpdir(), "zarn-page-check-"));
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: [
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ],
  locale: "en-GB",
  timezoneId: "UTC",
});

let passed = 0;
let failed = 0;

async function expectText(page, text) {
  await page.getByText(text, { exact: false }).first().waitFor({ state: "visible", timeout: STEP_TIMEOUT });
}

async function expectAbsent(page, text) {
  const n = await page.getByText(text, { exact: false }).count();
  if (n !== 0) throw new Error(`"${text}" should not be shown`);
}

function mainButton(page) {
  return page.locator("section[aria-label='Play'] button").first();
}

async function expectMainButton(page, label, enabled) {
  const button = mainButton(page);
  await button.filter({ hasText: label }).waitFor({ timeout: STEP_TIMEOUT });
  if ((await button.isEnabled()) !== enabled) {
    throw new Error(`main button "${label}" should be ${enabled ? "enabled" : "disabled"}`);
  }
}

// Two columns from 1024 px: the play panel sits right of the header, else below it.
async function expectLayout(page, size) {
  const header = await page.getByText("Orvane Kesslet Studios presents").boundingBox();
  const play = await page.locator("section[aria-label='Play']").boundingBox();
  const twoColumns = play.x > header.x + 200;
  if (twoColumns !== size.width >= 1024) throw new Error(`wrong column count at ${size.name}`);
  const scrolls = await page.locator("main").evaluate((m) => m.scrollHeight > m.clientHeight + 1);
  if (size.width < 1024 && !scrolls) throw new Error("the main area should scroll at the smallest size");
  if (twoColumns) {
    // The right column's panels sit at its bottom, just above the footer.
    const footer = await page.locator("footer").boundingBox();
    const gap = footer.y - (play.y + play.height);
    if (gap > 40) throw new Error(`the play panel should sit at the bottom of its column (gap ${gap}px)`);
  }
}

const scenarios = [
  {
    name: "update-available",
    query: "",
    async run(page, size) {
      await expectMainButton(page, "Update", true);
      await expectText(page, "1.4.2 → 1.5.0");
      await expectText(page, "Play without updating");
      await expectText(page, "The tides are turning");
      await expectText(page, "Chronicle of changes");
      await expectText(page, "Patch 1.5.0");
      await expectText(page, "Realms online");
      await expectText(page, "launcher 0.2.4 · windows");
      await expectLayout(page, size);
    },
  },
  {
    name: "fresh-install",
    query: "?fresh",
    async run(page) {
      await expectMainButton(page, "Install", true);
      await expectText(page, "Download 1.5.0 into the client folder.");
      await expectText(page, "Not installed");
      await expectAbsent(page, "Play without updating");
    },
  },
  {
    name: "running",
    query: "?quiet",
    async run(page) {
      await expectMainButton(page, "Play", true);
      await expectText(page, "Up to date");
      await expectText(page, "No notes were written for this patch.");
      await mainButton(page).click();
      await expectMainButton(page, "Running", false);
      await expectText(page, "Project Zarn is running. The launcher will unlock when it closes.");
      if (!(await page.locator("#player-poll").isDisabled())) throw new Error("feedback should be disabled while the game runs");
    },
  },
  {
    name: "maintenance",
    query: "?status=maintenance",
    async run(page) {
      await expectText(page, "The realms are under maintenance");
      await expectText(page, "Play unlocks when the servers return. You can still download the update.");
      await expectText(page, "Under maintenance");
      await expectMainButton(page, "Update", true);
      await expectAbsent(page, "Play without updating");
    },
  },
  {
    name: "offline",
    query: "?offline",
    async run(page) {
      await expectText(page, "Offline mode — playing the last installed build");
      await expectText(page, "Patch notes unavailable while the launcher cannot reach the manifest.");
      await expectText(page, "Unknown (offline)");
      await expectMainButton(page, "Play", true);
      await expectText(page, "Offline — launching the last installed build.");
    },
  },
  {
    name: "launcher-update",
    query: "?launcher",
    async run(page) {
      await expectText(page, "Update required");
      await expectText(page, "A newer launcher is required before you can install or play.");
      await expectText(page, "0.2.4 → 0.3.0");
      await expectMainButton(page, "Update", false);
      await expectText(page, "Update the launcher first — a newer version is required.");
      if ((await page.locator("section[aria-label='Player feedback']").count()) !== 0) {
        throw new Error("the feedback form should be absent while a launcher update is required");
      }
    },
  },
  {
    name: "launcher-updating",
    query: "?launcher",
    async run(page) {
      await page.getByRole("button", { name: "Update launcher" }).click();
      await expectText(page, "Downloading");
      await expectMainButton(page, "Play", false);
      await expectText(page, "The launcher is updating itself and will reopen in a moment.");
      await expectText(page, "Installing launcher 0.3.0 — this window will close");
    },
  },
  {
    name: "error-notice",
    query: "?fail=update",
    async run(page) {
      await mainButton(page).filter({ hasText: "Update" }).click();
      await expectText(page, "Downloading");
      await page.getByRole("alert").filter({ hasText: "Download failed verification" }).waitFor({ timeout: STEP_TIMEOUT });
      await expectText(page, "checksum mismatch: expected");
      await expectMainButton(page, "Update", true);
    },
  },
  {
    name: "settings-open",
    query: "",
    async run(page) {
      await expectMainButton(page, "Update", true);
      await page.getByRole("button", { name: "Launcher settings" }).click();
      await page.getByRole("dialog").waitFor({ timeout: STEP_TIMEOUT });
      await expectText(page, "Launcher settings");
      await expectText(page, "Saved to");
      await expectText(page, "Release — stable builds for everyone");
      const value = await page.locator("#client_path").inputValue();
      if (value !== "D:\\Games\\ProjectZarn\\ProjectZarn\\Builds\\Release") throw new Error(`client folder shows ${value}`);
    },
  },
  {
    name: "feedback-sent",
    query: "",
    async run(page) {
      await expectMainButton(page, "Update", true);
      await page.locator("#player-poll").fill("  More fishing spots in the Saltmarsh, please.  ");
      await page.getByRole("button", { name: "Send" }).click();
      await page.getByRole("status").filter({ hasText: "Thank you — the studio will read this." }).waitFor({ timeout: STEP_TIMEOUT });
      if ((await page.locator("#player-poll").inputValue()) !== "") throw new Error("the text area should be emptied");
    },
  },
];

// Inside the launcher the page must use the bridge and never load the simulation.
async function desktopBridgeCheck() {
  const page = await browser.newPage();
  await page.setViewportSize({ width: 1120, height: 780 });
  const requested = [];
  page.on("request", (r) => requested.push(r.url()));
  await page.addInitScript(() => {
    const calls = [];
    const replies = {
      get_app_info: { launcherVersion: "0.2.4", configPath: "/home/p/.config/x/launcher.toml", configEnvVar: "ZARN_LAUNCHER_CONFIG", tokenEnvVar: "ZARN_GITHUB_TOKEN", tokenFromEnv: false, platform: "linux" },
      get_config: { client_path: "ProjectZarn", exe_name: "ProjectZarn.exe", manifest_url: "https://x.example/{channel}/manifest.json", channel: "beta", launch_args: [] },
      get_status: { channel: "beta", clientDir: "/home/p/.config/x/ProjectZarn", exePresent: false, installed: null, manifest: null, manifestUrl: "https://x.example/beta/manifest.json", manifestError: "network error: GET https://x.example/beta/manifest.json: refused", installedError: null, updateAvailable: false, launcherVersion: "0.2.4", launcherUpdate: null },
    };
    let id = 0;
    window.__bridgeCalls = calls;
    Object.defineProperty(window, "__DESKTOP__", {
      value: Object.freeze({
        invoke: (command, args) => {
          calls.push(command);
          return command in replies ? Promise.resolve(replies[command]) : Promise.reject(`${command} is not allowed`);
        },
        listen: (event) => {
          calls.push(`listen ${event}`);
          return Promise.resolve(++id);
        },
        unlisten: () => Promise.resolve(),
      }),
    });
  });
  try {
    await page.goto(`${origin}/`);
    await expectText(page, "Offline — the manifest could not be reached");
    await expectText(page, "launcher 0.2.4 · linux");
    await expectText(page, "Beta realm");
    const calls = await page.evaluate(() => window.__bridgeCalls);
    for (const c of ["listen update-progress", "listen launcher-update-progress", "listen game-exited", "get_app_info", "get_config", "get_status"]) {
      if (!calls.includes(c)) throw new Error(`the page did not send ${c}`);
    }
    if (!requested.some((u) => /\/assets\/api\.desktop-[^/]+\.js$/.test(u))) throw new Error("the desktop adapter chunk was not loaded");
    if (requested.some((u) => /api\.mock-/.test(u))) throw new Error("the simulated back end was loaded inside the launcher");
    await page.screenshot({ path: join(shots, "desktop-bridge-1120x780.png") });
  } finally {
    await page.close();
  }
}

async function runOne(name, fn) {
  const started = Date.now();
  try {
    await fn();
    passed += 1;
    console.log(`ok   ${name} (${Date.now() - started} ms)`);
  } catch (err) {
    failed += 1;
    console.log(`FAIL ${name}: ${err instanceof Error ? err.message : String(err)}`);
  }
}

try {
  for (const scenario of scenarios) {
    for (const size of SIZES) {
      await runOne(`${scenario.name} at ${size.name}`, async () => {
        const page = await browser.newPage();
        const problems = [];
        page.on("console", (m) => {
          if (m.type() === "error") problems.push(`console error: ${m.text()}`);
        });
        page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
        page.on("request", (r) => {
          const u = new URL(r.url());
          if (u.protocol !== "data:" && u.origin !== origin) problems.push(`request outside the page's origin: ${r.url()}`);
        });
        try {
          await page.setViewportSize({ width: size.width, height: size.height });
          await page.goto(`${origin}/${scenario.query}`);
          await scenario.run(page, size);
          // Let transitions and fonts settle before the picture.
          await page.evaluate(() => document.fonts.ready);
          await page.waitForTimeout(350);
          await page.screenshot({ path: join(shots, `${scenario.name}-${size.name}.png`) });
          if (size.width < 1024 && !(await page.getByRole("dialog").count())) {
            // One column: the lower half of the page is only seen after scrolling.
            await page.locator("main").evaluate((m) => m.scrollTo(0, m.scrollHeight));
            await page.waitForTimeout(150);
            await page.screenshot({ path: join(shots, `${scenario.name}-${size.name}-scrolled.png`) });
          }
          const fonts = await page.evaluate(() => [...document.fonts].filter((f) => f.status === "loaded").map((f) => f.family));
          if (!fonts.some((f) => f.includes("Cinzel")) || !fonts.some((f) => f.includes("Inter"))) {
            throw new Error(`the embedded fonts were not used (loaded: ${fonts.join(", ")})`);
          }
          if (problems.length > 0) throw new Error(problems.join("; "));
        } finally {
          await page.close();
        }
      });
    }
  }
  await runOne("desktop bridge adapter", desktopBridgeCheck);
} finally {
  await browser.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}

console.log(`screenshots: ${shots}`);
console.log(`browser: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
