// Driving the launcher's page by what a player reads on it: button texts and accessible names,
// the notice, the main button and its hint, the progress line. Texts are matched on the DOM's
// text (textContent), so the page's upper-case styling does not matter.
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { sleep, waitFor, withTimeout } from './harness.mjs';

// A WebDriver screenshot of the page into `file`. The snapshot shows the last frame the web
// view painted, which on a loaded machine can be older than the document: two animation frames
// first let the page paint what the caller has just seen. A sanitizer build can take seconds
// for that, hence the generous time, which the session's shorter script limit would cut: it is
// raised for this one script.
export const PAINT_WAIT_MS = 30000;

export async function pageScreenshot(driver, file) {
  const { script } = await driver.manage().getTimeouts();
  await driver.manage().setTimeouts({ script: PAINT_WAIT_MS + 5000 });
  try {
    await withTimeout(driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 50)));`), PAINT_WAIT_MS, `the page to paint for ${file}`);
  } finally {
    await driver.manage().setTimeouts({ script });
  }
  const data = await withTimeout(driver.takeScreenshot(), 30000, `the page screenshot ${file}`);
  fs.writeFileSync(file, Buffer.from(data, 'base64'));
  return file;
}

// The same, saved as SLUG-NAME.page.png beside the run's other screenshots.
export function savePage(ctx, driver, name) {
  return pageScreenshot(driver, path.join(ctx.screen.outDir, `${ctx.slug}-${name}.page.png`));
}

const xpathText = (s) => (s.includes('"') ? `concat("${s.split('"').join('", \'"\', "')}")` : `"${s}"`);

export async function pageText(driver) {
  return driver.executeScript('return document.body.textContent');
}

export async function waitForText(driver, text, ms = 15000) {
  await waitFor(async () => (await pageText(driver)).includes(text), ms, `the text "${text}"`);
}

// The enabled or disabled button whose text or accessible name is exactly `name`.
export async function findButton(driver, name) {
  const q = xpathText(name);
  const found = await driver.findElements(By.xpath(`//button[normalize-space(.)=${q} or @aria-label=${q}]`));
  if (found.length === 0) throw new Error(`no button "${name}"`);
  return found[0];
}

export async function hasButton(driver, name) {
  return findButton(driver, name).then(() => true, () => false);
}

export async function click(driver, name) {
  const button = await waitFor(async () => {
    const b = await findButton(driver, name);
    return (await b.isEnabled()) ? b : null;
  }, 15000, `the button "${name}" to be enabled`);
  await withTimeout(button.click(), 10000, `clicking "${name}"`);
}

// The main button of the play panel and the hint or progress line under it, as drawn: text that
// is there only for screen readers (the comma before the percentage) is left out.
export async function mainButton(driver) {
  return driver.executeScript(`
    const panel = document.querySelector('section[aria-label="Play"]');
    const b = panel.querySelector('button');
    const line = panel.querySelector(':scope > div + div')?.cloneNode(true);
    line?.querySelectorAll('.sr-only').forEach((n) => n.remove());
    return { label: b.textContent.trim(), disabled: b.disabled, line: line ? line.textContent.trim() : '' };`);
}

export async function waitForMainButton(driver, label, { disabled, ms = 20000 } = {}) {
  let last;
  try {
    return await waitFor(async () => {
      last = await mainButton(driver);
      return last.label === label && (disabled === undefined || last.disabled === disabled) ? last : null;
    }, ms, `the main button "${label}"`);
  } catch (err) {
    throw new Error(`${err.message}; it is ${JSON.stringify(last)}`);
  }
}

// The notice banner: {tone role, title, detail}, or null when none is shown.
export async function notice(driver) {
  return driver.executeScript(`
    for (const el of document.querySelectorAll('[role="alert"], [role="status"]')) {
      const title = el.querySelector(':scope > div > .font-medium');
      if (!title) continue;
      const detail = title.nextElementSibling;
      return { role: el.getAttribute('role'), title: title.textContent, detail: detail ? detail.textContent : null };
    }
    return null;`);
}

export async function waitForNotice(driver, title, ms = 20000) {
  let last;
  try {
    return await waitFor(async () => {
      last = await notice(driver);
      return last && last.title === title ? last : null;
    }, ms, `the notice "${title}"`);
  } catch (err) {
    throw new Error(`${err.message}; the notice is ${JSON.stringify(last)}`);
  }
}

// The value shown in one row of the realm status panel ("Servers", "Installed", "Latest", "Client").
export async function realmRow(driver, name) {
  return driver.executeScript(`
    const panel = document.querySelector('section[aria-label="Realm status"]');
    for (const row of panel.querySelectorAll(':scope > div')) {
      const [name, value] = row.children;
      if (value && name.textContent.trim() === arguments[0]) return value.textContent.trim();
    }
    return null;`, name);
}

// Replaces the text of an input or text area as typing would.
export async function typeInto(driver, id, text) {
  const field = await driver.findElement(By.id(id));
  await field.click();
  await field.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
  if (text) await field.sendKeys(text);
  await sleep(50);
}

// Picks one entry of a Radix select by its text.
export async function choose(driver, id, optionText) {
  await driver.findElement(By.id(id)).click();
  const q = xpathText(optionText);
  const option = await waitFor(async () => {
    const found = await driver.findElements(By.xpath(`//*[@role="option"][normalize-space(.)=${q}]`));
    return found[0] ?? null;
  }, 5000, `the option "${optionText}"`);
  await option.click();
  await waitFor(async () => (await driver.findElements(By.xpath('//*[@role="option"]'))).length === 0, 5000, 'the list to close');
}
