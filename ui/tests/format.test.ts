import { describe, expect, it } from "vitest";
import {
  fitPath,
  formatBytes,
  formatInstalledAt,
  progressLabel,
  progressPercent,
  realmStatusLabel,
  shortenPath,
} from "../src/lib/format";
import type { UpdateProgress } from "../src/lib/types";

describe("formatBytes", () => {
  it.each<[number, string]>([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.00 KB"],
    [1536, "1.50 KB"],
    [10239, "10.00 KB"],
    [10240, "10.0 KB"],
    [102400, "100 KB"],
    [48000000, "45.8 MB"],
    [5 * 1024 ** 3, "5.00 GB"],
    [3 * 1024 ** 4, "3072 GB"],
    [-1, "0 B"],
    [Number.NaN, "0 B"],
    [Number.POSITIVE_INFINITY, "0 B"],
  ])("%d bytes read %s", (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});

describe("progress", () => {
  const table: [UpdateProgress | null, number | null, string, string][] = [
    [null, null, "Preparing update…", "Preparing launcher update…"],
    [{ phase: "downloading", received: 512, total: 1024 }, 45, "Downloading 512 B of 1.00 KB", "Downloading 512 B of 1.00 KB"],
    [{ phase: "downloading", received: 4096, total: 1024 }, 90, "Downloading 4.00 KB of 1.00 KB", "Downloading 4.00 KB of 1.00 KB"],
    [{ phase: "downloading", received: 2048 }, null, "Downloading 2.00 KB", "Downloading 2.00 KB"],
    [{ phase: "downloading", received: 2048, total: 0 }, null, "Downloading 2.00 KB", "Downloading 2.00 KB"],
    [{ phase: "verifying" }, 92, "Verifying archive integrity", "Verifying installer integrity"],
    [{ phase: "extracting" }, 96, "Extracting game files", "Extracting game files"],
    [{ phase: "finalizing" }, 99, "Writing version.json", "Starting the installer"],
    [{ phase: "complete", version: "v1.5.0+b7" }, 100, "Installed v1.5.0+b7", "Installing launcher v1.5.0+b7 — this window will close"],
  ];
  it.each(table)("%j", (p, percent, client, launcher) => {
    expect(progressPercent(p)).toBe(percent);
    expect(progressLabel(p)).toBe(client);
    expect(progressLabel(p, "client")).toBe(client);
    expect(progressLabel(p, "launcher")).toBe(launcher);
  });
});

describe("shortenPath", () => {
  const exact48 = "D:\\Games\\ProjectZarn\\ProjectZarn\\Builds\\Release1";
  it.each<[string, string, string]>([
    ["a path of 48 characters stays whole", exact48, exact48],
    ["a long Windows path keeps its drive and the folders that fit",
      "C:\\Program Files (x86)\\Orvane Kesslet\\Project Zarn\\Client\\Builds\\Release",
      "C:\\…\\Project Zarn\\Client\\Builds\\Release"],
    ["a leading separator is lost", "/home/player/.local/share/games/project-zarn/client/builds/release",
      "home/…/games/project-zarn/client/builds/release"],
    ["two pieces stay as they are", `C:\\${"x".repeat(60)}`, `C:\\${"x".repeat(60)}`],
    ["a tail longer than the limit still shows", `C:\\a\\${"y".repeat(60)}`, `C:\\…\\${"y".repeat(60)}`],
    ["empty pieces are dropped", "D:\\\\Games\\\\ProjectZarn\\\\Builds\\\\Release\\\\Current\\\\Win64",
      "D:\\…\\ProjectZarn\\Builds\\Release\\Current\\Win64"],
  ])("%s", (_name, path, shown) => {
    expect(shortenPath(path)).toBe(shown);
  });
});

describe("fitPath", () => {
  const release = "D:\\Games\\ProjectZarn\\ProjectZarn\\Builds\\Release";
  const long = "C:\\Program Files (x86)\\Orvane Kesslet\\Project Zarn\\Client\\Builds\\Release";
  it.each<[string, string, number, string]>([
    ["a path that fits stays whole", release, 47, release],
    ["room for 48 or more gives the 48-character form", long, 60, "C:\\…\\Project Zarn\\Client\\Builds\\Release"],
    ["less room drops folders from the middle", release, 36, "D:\\…\\ProjectZarn\\Builds\\Release"],
    ["down to the drive and the last folder", release, 12, "D:\\…\\Release"],
    ["below that the head goes and the tail stays", release, 11, "…ds\\Release"],
    ["a long last folder keeps its end", `C:\\a\\${"y".repeat(50)}z`, 10, `…${"y".repeat(8)}z`],
    ["no room at all leaves the ellipsis", release, 1, "…"],
  ])("%s", (_name, path, limit, shown) => {
    const fitted = fitPath(path, limit);
    expect(fitted).toBe(shown);
    expect(Array.from(fitted).length).toBeLessThanOrEqual(limit);
  });
});

describe("formatInstalledAt", () => {
  it("shows a date and a time for an RFC 3339 text", () => {
    const text = formatInstalledAt("2025-03-01T18:04:09Z");
    expect(text).toBe(new Date("2025-03-01T18:04:09Z").toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" }));
    expect(text).toMatch(/2025/);
  });
  it.each([undefined, null, "", "yesterday", "2025-13-45T99:00:00Z"])("shows nothing for %j", (text) => {
    expect(formatInstalledAt(text)).toBeNull();
  });
});

describe("realmStatusLabel", () => {
  it.each([
    ["online", "Realms online"],
    ["offline", "Realms offline"],
    ["maintenance", "Under maintenance"],
  ])("%s", (s, label) => {
    expect(realmStatusLabel(s)).toBe(label);
  });
});
