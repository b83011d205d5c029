// @vitest-environment node
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";

const dist = join(__dirname, "../dist");

function files(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [relative(dist, path)];
  });
}

const count = (list: string[], re: RegExp) => list.filter((f) => re.test(f)).length;
const HASH = "[A-Za-z0-9_-]{6,}";

// The launcher embeds exactly these files and serves them by name.
describe("the production build", () => {
  if (!existsSync(join(dist, "index.html"))) {
    throw new Error("ui/dist is missing: build the page first (npm run build)");
  }
  const all = files(dist);

  it("holds the sixty page files under their hashed names", () => {
    expect(all).toHaveLength(60);
    expect(all.filter((f) => !f.startsWith("assets/"))).toEqual(["index.html"]);
    expect(count(all, new RegExp(`^assets/index-${HASH}\\.js$`))).toBe(1);
    expect(count(all, new RegExp(`^assets/index-${HASH}\\.css$`))).toBe(1);
    expect(count(all, new RegExp(`^assets/api\\.desktop-${HASH}\\.js$`))).toBe(1);
    expect(count(all, new RegExp(`^assets/api\\.mock-${HASH}\\.js$`))).toBe(1);
    expect(count(all, new RegExp(`^assets/brand-mark-128-${HASH}\\.png$`))).toBe(1);
    const fonts = (family: string, subsets: string[], weights: number[]) =>
      subsets.flatMap((s) => weights.flatMap((w) => ["woff2", "woff"].map((ext) => `${family}-${s}-${w}-normal-.+\\.${ext}$`)));
    const inter = fonts("inter", ["cyrillic", "cyrillic-ext", "greek", "greek-ext", "latin", "latin-ext", "vietnamese"], [400, 500, 600]);
    const cinzel = fonts("cinzel", ["latin", "latin-ext"], [400, 600, 700]);
    for (const pattern of [...inter, ...cinzel]) {
      expect(count(all, new RegExp(`^assets/${pattern}`)), pattern).toBe(1);
    }
    expect(count(all, /^assets\/inter-/)).toBe(42);
    expect(count(all, /^assets\/cinzel-/)).toBe(12);
  });

  it("has an entry document with one module script and one style sheet, nothing inline", () => {
    const html = readFileSync(join(dist, "index.html"), "utf8");
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    expect(scripts).toHaveLength(1);
    expect(scripts[0][1]).toMatch(/type="module"/);
    expect(scripts[0][1]).toMatch(/src="\/assets\/index-[^"]+\.js"/);
    expect(scripts[0][2].trim()).toBe("");
    expect([...html.matchAll(/<link\b[^>]*rel="stylesheet"[^>]*href="\/assets\/index-[^"]+\.css"/g)]).toHaveLength(1);
    expect(html).toMatch(/<html lang="en">/);
    expect(html).toMatch(/<meta charset="UTF-8"/);
    expect(html).toMatch(/<meta name="viewport" content="width=device-width, initial-scale=1.0"/);
    expect(html).toMatch(/<meta name="color-scheme" content="dark"/);
    expect(html).toMatch(/<title>Project Zarn<\/title>/);
    expect(html).toMatch(/<body>\s*<div id="root"><\/div>\s*<\/body>/);
  });

  it("names no remote address in what the page loads", () => {
    const css = all.filter((f) => f.endsWith(".css")).map((f) => readFileSync(join(dist, f), "utf8")).join("\n");
    // Only namespace identifiers inside data: images may mention a scheme.
    expect(css.replace(/url\("data:[^"]*"\)/g, "")).not.toMatch(/url\((?!\/assets\/|"\/assets\/)/);
    expect(css).not.toMatch(/@import/);
  });
});
