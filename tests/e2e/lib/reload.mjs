// The page's web process killed under a running launcher, and the page that comes back watched
// on the screen: the driver's session ends with the web process it drove, so what the new page
// shows is read from pixels and screenshots.
import fs from 'node:fs';
import process from 'node:process';
import zlib from 'node:zlib';
import { waitFor } from './harness.mjs';

// The process ids of the web processes below `pid` (the sandbox puts them under bubblewrap).
export function webProcesses(pid) {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(Number(entry), { ppid: Number(fields[1]), comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) });
    } catch { /* gone meanwhile */ }
  }
  const below = (p) => {
    for (let q = parents.get(p)?.ppid; q; q = parents.get(q)?.ppid) if (q === pid) return true;
    return false;
  };
  return [...parents].filter(([p, { comm }]) => comm.startsWith('WebKitWebProces') && below(p)).map(([p]) => p);
}

export async function killPage(launcher) {
  const pids = await waitFor(() => { const p = webProcesses(launcher.pid()); return p.length > 0 ? p : null; }, 10000, 'the web process');
  for (const p of pids) process.kill(p, 'SIGKILL');
  return pids;
}

// Waits for a web process below the launcher other than `gone`.
export async function nextWebProcess(launcher, gone) {
  return waitFor(() => webProcesses(launcher.pid()).find((p) => !gone.includes(p)), 15000, 'a new web process');
}

// A point on the screen inside the element `selector` (12 px from its left edge, half-way
// down), whose colour tells its state.
export async function screenPoint(ctx, d, selector = 'section[aria-label="Play"] button') {
  const rect = await d.executeScript(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return { x: r.x, y: r.y, height: r.height };`, selector);
  const win = await ctx.screen.window('Project Zarn');
  return { x: win.x + rect.x + 12, y: win.y + rect.y + rect.height / 2, right: win.x + rect.x + rect.width - 12 };
}

// Whether a progress bar (its point from screenPoint) is on the screen: warm at its start and the
// colour of its empty track, `track`, at its end. The filled part's gradient stretches over the
// filled width, so the colour at the start changes as the bar fills and cannot be compared as it
// was; a button in the bar's place is warm from end to end.
export async function showsBar(ctx, bar, track) {
  const start = await ctx.screen.pixel(bar.x, bar.y);
  const end = await ctx.screen.pixel(bar.right, bar.y);
  return start[0] > start[2] + 80 && near(end, track);
}

export const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 12);

// The colour at `point` once the page has painted there: neither the window's background nor
// the dark of a view without a page, and the same twice in a row.
export async function paintedColour(ctx, point) {
  let last = [0, 0, 0];
  return waitFor(async () => {
    const now = await ctx.screen.pixel(point.x, point.y);
    const painted = now[0] + now[1] + now[2] > 150 && near(now, last);
    last = now;
    return painted ? now : null;
  }, 20000, 'the page painted on the screen', 300);
}

export async function waitForColour(ctx, point, colour, ms, what) {
  let last;
  await waitFor(async () => near(last = await ctx.screen.pixel(point.x, point.y), colour), ms, what, 200)
    .catch((err) => { throw new Error(`${err.message}; the screen shows ${last}, expected ${colour}`); });
}

// How often the studio was asked for the release manifest: each status check asks once, so a
// new page has loaded once this grows after a kill (until then the view may still show the dead
// page's last frame).
export async function manifestReads(studio) {
  return (await studio.requests()).filter((r) => r.target === '/release/manifest.json').length;
}

export const logText = (world) => world.logFiles().map((f) => fs.readFileSync(f, 'utf8')).join('');

// The pixels of a PNG that screen-grab saved (8 bits per channel, RGB or RGBA, not interlaced):
// { width, height, at(x, y) -> [r, g, b] }.
export function readPng(file) {
  const data = fs.readFileSync(file);
  let width = 0, height = 0, channels = 3;
  const parts = [];
  for (let at = 8; at < data.length;) {
    const length = data.readUInt32BE(at);
    const type = data.toString('latin1', at + 4, at + 8);
    const body = data.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      channels = body[9] === 6 ? 4 : 3;
      if (body[8] !== 8 || (body[9] !== 2 && body[9] !== 6) || body[12] !== 0) throw new Error(`${file}: an unexpected PNG layout`);
    } else if (type === 'IDAT') {
      parts.push(body);
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(parts));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const left = i >= channels ? pixels[y * stride + i - channels] : 0;
      const up = y > 0 ? pixels[(y - 1) * stride + i] : 0;
      const corner = y > 0 && i >= channels ? pixels[(y - 1) * stride + i - channels] : 0;
      let value = line[i];
      if (filter === 1) value += left;
      else if (filter === 2) value += up;
      else if (filter === 3) value += (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - corner;
        const pa = Math.abs(p - left), pb = Math.abs(p - up), pc = Math.abs(p - corner);
        value += pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
      }
      pixels[y * stride + i] = value & 0xff;
    }
  }
  return { width, height, at: (x, y) => [...pixels.subarray(y * stride + x * channels, y * stride + x * channels + 3)] };
}

// How many pixels of the window are the page's destructive red, the colour of an error notice
// (its icon, title and border); the rest of the page has none.
export async function errorRedPixels(ctx, name) {
  const win = await ctx.screen.window('Project Zarn');
  const shot = readPng(await ctx.screenshot(name));
  let count = 0;
  for (let y = win.y; y < win.y + win.height; y += 2) {
    for (let x = win.x; x < win.x + win.width; x += 2) {
      const [r, g, b] = shot.at(x, y);
      if (r > 150 && g < 110 && b < 110 && r > g + 70) count += 1;
    }
  }
  return count;
}
