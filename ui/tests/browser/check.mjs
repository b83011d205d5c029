// Browser check of the built page: serves ui/dist on loopback with the launcher's content
// security policy, drives Debian's Chromium through a set of situations of the simulated back
// end, asserts what the player must see, and saves screenshots at the window's first and
// smallest size.
import { createReadStream, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { POLICY as CSP } from "../../../tests/e2e/lib/launcher.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const dist = resolve(here, "../../dist");
const shots = resolve(process.env.SCREENSHOT_DIR ?? join(here, "../../test-output/screenshots"));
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
// The accessibility scanner's source, evaluated through the driver: a script element would be
// refused by the page's policy (and a policy bypass would hide real violations).
const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
// Impacts that fail the check; the others are printed only.
const AXE_FAILING = new Set(["serious", "critical"]);
// WCAG: 4.5:1 for text below the large sizes, 3:1 for a focus indicator against what it covers.
const TEXT_CONTRAST = 4.5;
const RING_CONTRAST = 3;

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

// Every start of the browser gets a profile of its own: one left by a browser that died may
// still be locked.
const profiles = [];
async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), "zarn-page-check-"));
  profiles.push(profile);
  const context = await chromium.launchPersistentContext(profile, {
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
  context.on("close", () => {
    if (context === browser) browserGone = true;
  });
  return context;
}
let browserGone = false;
let browser = await launchBrowser();

// A browser that died takes only the situation it died in with it: the next one starts a new
// browser, so that its result is its own and not the crash's.
async function liveBrowser(where) {
  if (browserGone) {
    console.log(`     the browser had exited during an earlier situation; starting it again for ${where}`);
    browserGone = false;
    browser = await launchBrowser();
  }
  return browser;
}

let passed = 0;
let failed = 0;
// Every rule the scanner found, with the number of page states it was found in.
const axeFound = new Map();

// Waits until the page shows its stable state: the fonts are loaded, no transition or finite
// animation is still running (a spinner or a pulsing placeholder never ends and does not
// count), and two frames were drawn after that, so that a screenshot shows the end state.
// A press, a hover or a focus change starts 150 ms transitions on the buttons; with Chromium
// short of CPU (load average 30 on 8 cores) a fixed pause of that order was outrun, and the
// label was measured against a half-faded button (2.7:1 instead of 6.1:1).
async function settle(page) {
  const stuck = await page.evaluate(async (limit) => {
    const deadline = performance.now() + limit;
    await document.fonts.ready;
    const describe = (a) => `${a.transitionProperty ?? a.animationName ?? a.id ?? "animation"} on <${a.effect?.target?.tagName?.toLowerCase()}>`;
    for (;;) {
      const running = document.getAnimations().filter((a) => {
        if (a.playState !== "running" && !a.pending) return false;
        return Number.isFinite(a.effect?.getComputedTiming().endTime ?? Infinity);
      });
      if (running.length === 0) break;
      const left = deadline - performance.now();
      if (left <= 0) return running.map(describe).join(", ");
      // A transition that is cancelled (its property changed back) rejects its promise; the
      // loop then looks again at what runs now.
      await Promise.race([
        Promise.allSettled(running.map((a) => a.finished)),
        new Promise((ok) => setTimeout(ok, left)),
      ]);
    }
    await document.fonts.ready;
    await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
    return null;
  }, STEP_TIMEOUT);
  if (stuck) throw new Error(`the page did not settle within ${STEP_TIMEOUT} ms: still running ${stuck}`);
}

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

// The element is wholly inside the window and inside the scrolling main area's visible part,
// and nothing is drawn over it: the topmost element at its centre and near its four corners is
// the element itself or inside it.
async function expectInView(page, locator, what) {
  await locator.waitFor({ state: "visible", timeout: STEP_TIMEOUT });
  const problem = await locator.evaluate((el) => {
    // A disabled button takes no pointer events, so the hit test would pass through it.
    const pointerEvents = el.style.pointerEvents;
    el.style.pointerEvents = "auto";
    try {
      return hitTest(el);
    } finally {
      el.style.pointerEvents = pointerEvents;
    }
    function hitTest(el) {
    const box = el.getBoundingClientRect();
    const main = el.closest("main");
    const area = main ? main.getBoundingClientRect() : { top: 0, left: 0, bottom: innerHeight, right: innerWidth };
    const top = Math.max(0, area.top);
    const bottom = Math.min(innerHeight, area.bottom);
    if (box.top < top - 0.5 || box.bottom > bottom + 0.5 || box.left < -0.5 || box.right > innerWidth + 0.5) {
      return `it spans ${Math.round(box.top)}..${Math.round(box.bottom)} px, the visible area ${Math.round(top)}..${Math.round(bottom)} px`;
    }
    const inset = 3;
    const points = [
      [(box.left + box.right) / 2, (box.top + box.bottom) / 2],
      [box.left + inset, box.top + inset],
      [box.right - inset, box.top + inset],
      [box.left + inset, box.bottom - inset],
      [box.right - inset, box.bottom - inset],
    ];
    for (const [x, y] of points) {
      const hit = document.elementFromPoint(x, y);
      if (!hit || !(hit === el || el.contains(hit))) {
        return `at (${Math.round(x)}, ${Math.round(y)}) it is covered by <${hit?.tagName.toLowerCase()} class="${hit?.className}">`;
      }
    }
    return null;
    }
  });
  if (problem) throw new Error(`${what} is not in view: ${problem}`);
}

// Runs inside the page: decodes PNG screenshots (base64) and measures them. One function, so
// that the colour arithmetic exists once; `task` picks the measurement.
//  - "text": the worst WCAG contrast of the text colour `text` (rgb and alpha) over any pixel of
//    the one image, which shows the background with the text made transparent.
//  - "ring": compares the focused and the unfocused image of the same clip. For each side of the
//    element's box (`box`, in the clip's pixels) it counts the positions along the side where some
//    pixel across a band of `band` px either side of the edge changed by at least `minimum`:1,
//    which is where a focus indicator is visible against what it is drawn over.
async function analysePixels(page, input) {
  return page.evaluate(async ({ task, images, text, box, band, minimum }) => {
    const decoded = [];
    for (const data of images) {
      const image = new Image();
      image.src = `data:image/png;base64,${data}`;
      await image.decode();
      const canvas = document.createElement("canvas");
      canvas.width = image.width;
      canvas.height = image.height;
      const context = canvas.getContext("2d", { willReadFrequently: true });
      context.drawImage(image, 0, 0);
      decoded.push({ width: image.width, height: image.height, pixels: context.getImageData(0, 0, image.width, image.height).data });
    }
    const channel = (c) => {
      const v = c / 255;
      return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    };
    const luminance = ([r, g, b]) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
    const contrast = (a, b) => {
      const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    };
    if (task === "text") {
      const { pixels } = decoded[0];
      let worst = Infinity;
      for (let i = 0; i < pixels.length; i += 4) {
        const bg = [pixels[i], pixels[i + 1], pixels[i + 2]];
        const fg = text.rgb.map((c, k) => c * text.alpha + bg[k] * (1 - text.alpha));
        worst = Math.min(worst, contrast(fg, bg));
      }
      return worst;
    }
    const [on, off] = decoded;
    const { width, height } = on;
    const changed = (x, y) => {
      if (x < 0 || y < 0 || x >= width || y >= height) return false;
      const i = (y * width + x) * 4;
      return contrast([on.pixels[i], on.pixels[i + 1], on.pixels[i + 2]], [off.pixels[i], off.pixels[i + 1], off.pixels[i + 2]]) >= minimum;
    };
    // Corners are left out: a rounded ring leaves them, and anti-aliasing blurs them.
    const corner = 6;
    const sides = {
      top: { along: [box.left + corner, box.right - corner], at: (t, d) => [t, box.top + d] },
      bottom: { along: [box.left + corner, box.right - corner], at: (t, d) => [t, box.bottom - 1 + d] },
      left: { along: [box.top + corner, box.bottom - corner], at: (t, d) => [box.left + d, t] },
      right: { along: [box.top + corner, box.bottom - corner], at: (t, d) => [box.right - 1 + d, t] },
    };
    const coverage = {};
    for (const [name, side] of Object.entries(sides)) {
      let seen = 0;
      let total = 0;
      for (let t = Math.round(side.along[0]); t < Math.round(side.along[1]); t += 1) {
        total += 1;
        for (let d = -band; d <= band; d += 1) {
          const [x, y] = side.at(t, d);
          if (changed(Math.round(x), Math.round(y))) {
            seen += 1;
            break;
          }
        }
      }
      coverage[name] = total === 0 ? 1 : seen / total;
    }
    return coverage;
  }, input);
}

// WCAG contrast of a text element's colour against what is actually painted behind it. The text
// colour comes from the computed style (with the opacity of the element and its ancestors); the
// background is a screenshot with the text made transparent, and the worst pixel of it counts.
// The area is the element's content box (inside its border and padding), or with `textOnly` the
// box of its text runs, for an element whose edges carry highlights that no letter touches.
async function expectContrast(page, locator, what, { minimum = TEXT_CONTRAST, textOnly = false } = {}) {
  await locator.waitFor({ state: "visible", timeout: STEP_TIMEOUT });
  // The colour and opacity read below and the pixels taken after must be of the same, final
  // state of the element, not of two moments of a transition.
  await settle(page);
  const element = await locator.elementHandle();
  const { text, clip } = await element.evaluate((el, textOnly) => {
    const context = document.createElement("canvas").getContext("2d", { willReadFrequently: true });
    const style = getComputedStyle(el);
    context.fillStyle = style.color;
    context.fillRect(0, 0, 1, 1);
    const [r, g, b, a] = context.getImageData(0, 0, 1, 1).data;
    let alpha = a / 255;
    for (let n = el; n; n = n.parentElement) alpha *= Number(getComputedStyle(n).opacity);
    let left, top, right, bottom;
    if (textOnly) {
      const range = document.createRange();
      range.selectNodeContents(el);
      const boxes = [...range.getClientRects()].filter((b) => b.width > 0 && b.height > 0);
      left = Math.min(...boxes.map((b) => b.left));
      top = Math.min(...boxes.map((b) => b.top));
      right = Math.max(...boxes.map((b) => b.right));
      bottom = Math.max(...boxes.map((b) => b.bottom));
    } else {
      const box = el.getBoundingClientRect();
      const px = (name) => parseFloat(style.getPropertyValue(name)) || 0;
      left = box.left + px("border-left-width") + px("padding-left");
      top = box.top + px("border-top-width") + px("padding-top");
      right = box.right - px("border-right-width") - px("padding-right");
      bottom = box.bottom - px("border-bottom-width") - px("padding-bottom");
    }
    const probe = document.createElement("style");
    probe.id = "contrast-probe";
    probe.textContent = "[data-contrast-probe], [data-contrast-probe] * { color: transparent !important; text-shadow: none !important; }";
    document.head.append(probe);
    el.setAttribute("data-contrast-probe", "");
    return { text: { rgb: [r, g, b], alpha }, clip: { x: left, y: top, width: right - left, height: bottom - top } };
  }, textOnly);
  // Hiding the text may start a colour transition of its own.
  await settle(page);
  const png = await page.screenshot({ clip });
  await element.evaluate((el) => {
    el.removeAttribute("data-contrast-probe");
    document.getElementById("contrast-probe")?.remove();
  });
  const ratio = await analysePixels(page, { task: "text", images: [png.toString("base64")], text });
  if (!(ratio >= minimum)) throw new Error(`${what} has a contrast of ${ratio.toFixed(2)}:1, below ${minimum}:1`);
  return ratio;
}

// The main button's label (its text, not the icon), at rest and under the pointer. A disabled
// button is exempt from the contrast minimum, so only an enabled one is measured.
async function expectMainLabelContrast(page, what) {
  const button = mainButton(page);
  await page.mouse.move(0, 0);
  const rest = await expectContrast(page, button, what, { textOnly: true });
  await button.hover();
  const hover = await expectContrast(page, button, `${what} under the pointer`, { textOnly: true });
  await page.mouse.move(0, 0);
  console.log(`     ${what}: ${rest.toFixed(2)}:1, hovered ${hover.toFixed(2)}:1`);
}

// The name a focused control is reported by.
function describeFocused() {
  const el = document.activeElement;
  if (!el || el === document.body) return null;
  const name = el.getAttribute("aria-label") || el.textContent?.trim().slice(0, 40) || el.id;
  return `<${el.tagName.toLowerCase()}> "${name}"`;
}

// Walks the page with Tab until focus comes round again, and for every control
// that takes focus compares a picture of it focused with one after it lost focus: its focus
// indicator must change the pixels by at least 3:1 along 90 % of the control's perimeter and
// along most of every side, so a ring that matches what it is drawn on, or that is cut by an
// edge or covered, fails. (A side is not held to all of its length: where a scrolling box's text
// runs under its ring, glyph pixels near the ring's own shade stay below 3:1.) The window
// at the focused Play and Website buttons is saved as a picture, and so are both pictures of a
// control that fails.
async function expectFocusRingsVisible(page, size, shotName) {
  await page.mouse.move(0, 0);
  await page.evaluate(() => document.activeElement?.blur());
  const band = 6;
  const seen = [];
  const problems = [];
  let outside = 0;
  for (let step = 0; step < 40; step += 1) {
    await page.keyboard.press("Tab");
    const focused = await page.evaluate(describeFocused);
    // Past the last control focus leaves the page once, then starts again at the top.
    if (!focused && (outside += 1) < 2) continue;
    if (!focused || seen.includes(focused)) break;
    seen.push(focused);
    await settle(page);
    const box = await page.evaluate(() => {
      const r = document.activeElement.getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    });
    const clip = {
      x: Math.max(0, Math.floor(box.left) - band),
      y: Math.max(0, Math.floor(box.top) - band),
    };
    clip.width = Math.min(size.width, Math.ceil(box.right) + band) - clip.x;
    clip.height = Math.min(size.height, Math.ceil(box.bottom) + band) - clip.y;
    const on = await page.screenshot({ clip });
    if (/^<button> "(Play|Open the Orvane Kesslet website)"$/.test(focused)) {
      const which = focused.includes("website") ? "website" : "play";
      await page.screenshot({ path: join(shots, `${shotName}-focus-${which}-${size.name}.png`) });
    }
    await page.evaluate(() => {
      window.__ringFocus = document.activeElement;
      window.__ringFocus.blur();
    });
    await settle(page);
    const off = await page.screenshot({ clip });
    await page.evaluate(() => window.__ringFocus.focus());
    const local = { left: box.left - clip.x, top: box.top - clip.y, right: box.right - clip.x, bottom: box.bottom - clip.y };
    const coverage = await analysePixels(page, {
      task: "ring",
      images: [on.toString("base64"), off.toString("base64")],
      box: local,
      band,
      minimum: RING_CONTRAST,
    });
    const length = { top: local.right - local.left, bottom: local.right - local.left, left: local.bottom - local.top, right: local.bottom - local.top };
    const perimeter = Object.keys(coverage).reduce((sum, side) => sum + length[side], 0);
    const visible = Object.entries(coverage).reduce((sum, [side, share]) => sum + share * length[side], 0) / perimeter;
    const weak = Object.entries(coverage).filter(([, share]) => share < 0.7 || visible < 0.9);
    if (weak.length > 0) {
      problems.push(`${focused}: ${weak.map(([side, share]) => `${side} ${Math.round(share * 100)}%`).join(", ")}`);
      const base = join(shots, `${shotName}-ring-${seen.length}-${size.name}`);
      writeFileSync(`${base}-focused.png`, on);
      writeFileSync(`${base}-unfocused.png`, off);
    }
  }
  if (seen.length < 3) throw new Error(`Tab reached only ${seen.length} controls`);
  if (problems.length > 0) {
    throw new Error(`focus indicators not visible at ${RING_CONTRAST}:1 along every side (share of each side): ${problems.join("; ")}`);
  }
  return seen;
}

// Runs the accessibility scanner over the page as it is. Every rule it finds is printed; a
// serious or critical one fails.
async function scanAccessibility(page, where, found) {
  await page.evaluate(AXE_SOURCE);
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ["violations"] });
    return result.violations.map((v) => ({ id: v.id, impact: v.impact, help: v.help, nodes: v.nodes.map((n) => n.target.join(" ")) }));
  });
  for (const v of violations) {
    console.log(`     axe ${v.impact} ${v.id}: ${v.help} (${v.nodes.length}: ${v.nodes.slice(0, 3).join(", ")})`);
    found.set(`${v.impact} ${v.id}`, (found.get(`${v.impact} ${v.id}`) ?? 0) + 1);
  }
  const failing = violations.filter((v) => AXE_FAILING.has(v.impact));
  if (failing.length > 0) throw new Error(`accessibility scan in ${where}: ${failing.map((v) => `${v.impact} ${v.id}`).join(", ")}`);
}

function notice(page, title) {
  return page.locator("[role='alert'], [role='status']").filter({ hasText: title }).first();
}

// The notice's detail is the second line of the banner's text.
function noticeDetail(page, title) {
  return notice(page, title).locator("div.min-w-0 > div").nth(1);
}

// `name` is the focused element's aria-label, its text when it has no aria-label, or "#id".
async function expectFocusOn(page, name) {
  try {
    await page.waitForFunction(
      (want) => {
        const el = document.activeElement;
        if (want.startsWith("#")) return el?.id === want.slice(1);
        return (el?.getAttribute("aria-label") ?? el?.textContent?.trim()) === want;
      },
      name,
      { timeout: STEP_TIMEOUT },
    );
  } catch {
    const focused = await page.evaluate(() => {
      const el = document.activeElement;
      return el ? `<${el.tagName.toLowerCase()}${el.getAttribute("aria-label") ? ` aria-label="${el.getAttribute("aria-label")}"` : ""}${el.id ? ` id="${el.id}"` : ""}>` : "nothing";
    });
    throw new Error(`focus should be on "${name}", it is on ${focused}`);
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
      // The client folder is shortened from the middle or the head, never cut at its tail.
      const path = page.locator("section[aria-label='Realm status'] span.font-mono");
      const shown = await path.evaluate((el) => ({ text: el.textContent, cut: el.scrollWidth > el.clientWidth }));
      if (shown.cut || !shown.text.endsWith("\\Builds\\Release")) throw new Error(`the client folder shows "${shown.text}"${shown.cut ? ", cut" : ""}`);
    },
  },
  {
    name: "update-finished",
    query: "",
    async run(page) {
      await expectMainButton(page, "Update", true);
      // Every state the main button passes through, from the press until Play can be pressed.
      await page.evaluate(() => {
        const button = document.querySelector("section[aria-label='Play'] button");
        window.__mainButton = [];
        const note = () => window.__mainButton.push({ label: button.textContent, enabled: !button.disabled });
        new MutationObserver(note).observe(button, { attributes: true, childList: true, subtree: true, characterData: true });
      });
      // The play panel keeps its height whatever it shows under its button (a hint, the
      // progress, nothing), so the panels above it in the right column do not move.
      const play = page.locator("section[aria-label='Play']");
      const heights = [(await play.boundingBox()).height];
      await mainButton(page).click();
      await expectMainButton(page, "Updating", false);
      heights.push((await play.boundingBox()).height);
      await expectMainButton(page, "Play", true);
      await expectText(page, "Up to date");
      heights.push((await play.boundingBox()).height);
      if (new Set(heights).size !== 1) throw new Error(`the play panel's height changed: ${heights.join(" → ")} px`);
      const seen = await page.evaluate(() => window.__mainButton);
      const early = seen.find((s) => s.enabled && s.label !== "Play");
      if (early) throw new Error(`after the update the main button offered an enabled "${early.label}" before the check answered`);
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
      await expectContrast(page, noticeDetail(page, "The realms are under maintenance"), "the maintenance notice's detail");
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
      await expectContrast(page, noticeDetail(page, "Offline mode"), "the offline notice's detail");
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
      await expectInView(page, page.getByRole("button", { name: "Update launcher" }), "Update launcher");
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
      await expectInView(page, page.getByRole("progressbar", { name: "Launcher update progress" }), "the launcher update's progress");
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
      await expectInView(page, notice(page, "Download failed verification"), "the failed update's notice");
      await expectContrast(page, noticeDetail(page, "Download failed verification"), "the error notice's detail");
    },
  },
  {
    name: "folder-failed",
    query: "?fail=folder",
    async run(page) {
      await expectMainButton(page, "Update", true);
      // The player is at the bottom of the page when the folder button fails.
      await page.locator("main").evaluate((m) => m.scrollTo(0, m.scrollHeight));
      await page.getByRole("button", { name: "Open client folder" }).click();
      await expectInView(page, notice(page, "Configuration problem"), "the folder's failure notice");
      await expectText(page, "configuration error: client folder does not exist yet");
      await expectContrast(page, noticeDetail(page, "Configuration problem"), "the error notice's detail");
    },
  },
  {
    name: "game-crashed",
    query: "?fail=crash&quiet",
    async run(page) {
      await expectMainButton(page, "Play", true);
      await page.locator("main").evaluate((m) => m.scrollTo(0, m.scrollHeight));
      await mainButton(page).click();
      await expectMainButton(page, "Running", false);
      await expectInView(page, notice(page, "The game exited with code -1073741819"), "the crash notice");
      await expectContrast(page, noticeDetail(page, "The game exited with code"), "the crash notice's detail");
      await expectMainButton(page, "Play", true);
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
      await expectDialogButtons(page);
    },
  },
  {
    name: "settings-focus",
    query: "",
    async run(page) {
      await expectMainButton(page, "Update", true);
      for (const close of [
        () => page.keyboard.press("Escape"),
        () => page.getByRole("button", { name: "Cancel" }).click(),
        () => page.getByRole("dialog").getByRole("button", { name: "Close" }).click(),
      ]) {
        await page.getByRole("button", { name: "Launcher settings" }).click();
        await page.getByRole("dialog").waitFor({ timeout: STEP_TIMEOUT });
        await close();
        await page.getByRole("dialog").waitFor({ state: "detached", timeout: STEP_TIMEOUT });
        await expectFocusOn(page, "Launcher settings");
      }
      // The same from the keyboard alone.
      await page.keyboard.press("Enter");
      await page.getByRole("dialog").waitFor({ timeout: STEP_TIMEOUT });
      await page.keyboard.press("Escape");
      await expectFocusOn(page, "Launcher settings");
    },
  },
  {
    name: "settings-invalid-exe",
    query: "",
    async run(page) {
      await expectMainButton(page, "Update", true);
      await page.getByRole("button", { name: "Launcher settings" }).click();
      await page.locator("#exe_name").fill("Builds/ProjectZarn.exe");
      const reason = page.locator("#exe_name-reason p");
      await expectText(page, "Enter the file name only, without \\ or /");
      const describedBy = await page.locator("#exe_name").getAttribute("aria-describedby");
      if (describedBy !== "exe_name-reason") throw new Error("the reason is not tied to the field");
      if (!(await page.getByRole("button", { name: "Save and re-check" }).isDisabled())) throw new Error("saving should be disabled");
      await expectContrast(page, reason, "the executable's reason");
      await expectDialogButtons(page);
    },
  },
  {
    name: "settings-save-failed",
    query: "?fail=save",
    async run(page) {
      await expectMainButton(page, "Update", true);
      await page.getByRole("button", { name: "Launcher settings" }).click();
      await page.getByRole("button", { name: "Save and re-check" }).click();
      const alert = page.getByRole("dialog").getByRole("alert");
      await alert.filter({ hasText: "another update is already running" }).waitFor({ timeout: STEP_TIMEOUT });
      await expectInView(page, alert, "the save failure");
      await expectContrast(page, alert, "the save failure's text");
      await expectDialogButtons(page);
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
      // From the keyboard: the Send button locks while the text goes out, which would drop focus
      // on the page body; it comes back to the text area for the next words.
      await page.locator("#player-poll").fill("A second stable in Emberfall.");
      await page.keyboard.press("Tab");
      await expectFocusOn(page, "Send");
      await page.keyboard.press("Enter");
      await page.getByRole("status").filter({ hasText: "Thank you — the studio will read this." }).waitFor({ timeout: STEP_TIMEOUT });
      await expectFocusOn(page, "#player-poll");
    },
  },
  // The main button in its blue face (Play) and its gold one (Update).
  ...[
    ["keyboard-play", "?quiet", "Play"],
    ["keyboard-update", "", "Update"],
  ].map(([name, query, label]) => ({
    name,
    query,
    async run(page, size) {
      await expectMainButton(page, label, true);
      await expectMainLabelContrast(page, `the ${label} label`);
      await expectFocusRingsVisible(page, size, name);
    },
  })),
  {
    name: "keyboard-launcher",
    query: "?launcher",
    async run(page, size) {
      await page.getByRole("button", { name: "Update launcher" }).waitFor({ timeout: STEP_TIMEOUT });
      await expectFocusRingsVisible(page, size, "keyboard-launcher");
    },
  },
  {
    name: "keyboard-notice",
    query: "?fail=folder",
    async run(page, size) {
      await expectMainButton(page, "Update", true);
      await page.getByRole("button", { name: "Open client folder" }).focus();
      await page.keyboard.press("Enter");
      await expectText(page, "configuration error: client folder does not exist yet");
      const walked = await expectFocusRingsVisible(page, size, "keyboard-notice");
      if (!walked.includes('<button> "Dismiss"')) throw new Error(`Tab did not reach Dismiss (${walked.join(", ")})`);
      // Dismissed from the keyboard, the notice hands focus back to the button that raised it.
      await page.getByRole("button", { name: "Dismiss" }).focus();
      await page.keyboard.press("Enter");
      await expectAbsent(page, "Configuration problem");
      await expectFocusOn(page, "Open client folder");
    },
  },
  {
    name: "keyboard-notice-main",
    query: "?fail=update",
    async run(page) {
      await mainButton(page).filter({ hasText: "Update" }).focus();
      await page.keyboard.press("Enter");
      await page.getByRole("alert").filter({ hasText: "Download failed verification" }).waitFor({ timeout: STEP_TIMEOUT });
      await expectMainButton(page, "Update", true);
      // The main button was locked while the update ran, which let focus go; Dismiss takes it
      // to the main button.
      await page.getByRole("button", { name: "Dismiss" }).focus();
      await page.keyboard.press("Enter");
      await expectAbsent(page, "Download failed verification");
      await page.waitForFunction(() => document.activeElement === document.querySelector("section[aria-label='Play'] button"), null, {
        timeout: STEP_TIMEOUT,
      });
    },
  },
];

async function expectDialogButtons(page) {
  const dialog = page.getByRole("dialog");
  await expectInView(page, dialog.getByRole("button", { name: "Cancel" }), "the dialog's Cancel");
  await expectInView(page, dialog.getByRole("button", { name: "Save and re-check" }), "the dialog's Save and re-check");
}

// Inside the launcher the page must use the bridge and never load the simulation.
async function desktopBridgeCheck() {
  const page = await (await liveBrowser("the desktop bridge adapter")).newPage();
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

// CHECK_ONLY=name,name runs only those situations (while working on one of them).
const only = process.env.CHECK_ONLY ? new Set(process.env.CHECK_ONLY.split(",")) : null;

try {
  for (const scenario of scenarios.filter((s) => !only || only.has(s.name))) {
    for (const size of SIZES) {
      await runOne(`${scenario.name} at ${size.name}`, async () => {
        const page = await (await liveBrowser(`${scenario.name} at ${size.name}`)).newPage();
        const problems = [];
        page.on("crash", () => problems.push("the page's renderer crashed"));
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
          await scanAccessibility(page, `${scenario.name} at ${size.name}`, axeFound);
          if (!(await page.getByRole("dialog").count())) await expectInView(page, mainButton(page), "the main button");
          await settle(page);
          await page.screenshot({ path: join(shots, `${scenario.name}-${size.name}.png`) });
          if (size.width < 1024 && !(await page.getByRole("dialog").count())) {
            // One column: the lower half of the page is only seen after scrolling.
            await page.locator("main").evaluate((m) => m.scrollTo(0, m.scrollHeight));
            await settle(page);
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
  browserGone = false;
  await browser.close().catch(() => {});
  server.close();
  for (const profile of profiles) rmSync(profile, { recursive: true, force: true });
}

console.log(
  axeFound.size === 0
    ? "accessibility scan: no violations"
    : `accessibility scan found: ${[...axeFound].map(([rule, n]) => `${rule} (${n})`).join(", ")}`,
);
console.log(`screenshots: ${shots}`);
console.log(`browser: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
