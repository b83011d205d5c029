import type { ServerStatus, UpdateProgress } from "./types";

const UNITS = ["B", "KB", "MB", "GB"] as const;

/** A byte count for people: 1023 B, 1.50 KB, 45.8 MB, 312 GB. */
export function formatBytes(n: number): string {
  if (!Number.isFinite(n) || n < 0) return "0 B";
  let value = n;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const decimals = unit === 0 ? 0 : value < 10 ? 2 : value < 100 ? 1 : 0;
  return `${value.toFixed(decimals)} ${UNITS[unit]}`;
}

/**
 * The share of an update that is done, 0 to 100, or null while it cannot be told. The download
 * fills the first 90 %; the steps after it are short and get fixed marks.
 */
export function progressPercent(progress: UpdateProgress | null): number | null {
  if (!progress) return null;
  switch (progress.phase) {
    case "downloading":
      if (progress.total === undefined || !(progress.total > 0)) return null;
      return Math.min(90, (progress.received / progress.total) * 90);
    case "verifying":
      return 92;
    case "extracting":
      return 96;
    case "finalizing":
      return 99;
    case "complete":
      return 100;
  }
}

export type ProgressFlavour = "client" | "launcher";

export function progressLabel(
  progress: UpdateProgress | null,
  flavour: ProgressFlavour = "client",
): string {
  const launcher = flavour === "launcher";
  if (!progress) return launcher ? "Preparing launcher update…" : "Preparing update…";
  switch (progress.phase) {
    case "downloading":
      return progress.total !== undefined && progress.total !== 0
        ? `Downloading ${formatBytes(progress.received)} of ${formatBytes(progress.total)}`
        : `Downloading ${formatBytes(progress.received)}`;
    case "verifying":
      return launcher ? "Verifying installer integrity" : "Verifying archive integrity";
    case "extracting":
      return "Extracting game files";
    case "finalizing":
      return launcher ? "Starting the installer" : "Writing version.json";
    case "complete":
      return launcher
        ? `Installing launcher ${progress.version} — this window will close`
        : `Installed ${progress.version}`;
  }
}

export function realmStatusLabel(status: ServerStatus | string): string {
  switch (status) {
    case "online":
      return "Realms online";
    case "offline":
      return "Realms offline";
    case "maintenance":
      return "Under maintenance";
    default:
      return status;
  }
}

/** The installation time in the player's locale, or null when there is none to show. */
export function formatInstalledAt(text: string | null | undefined): string | null {
  if (!text) return null;
  const when = new Date(text);
  if (Number.isNaN(when.getTime())) return null;
  return when.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}

const length = (s: string) => Array.from(s).length;

/**
 * Shortens a long folder path for one line: keeps its first piece (the drive) and as many
 * trailing folders as fit, with an ellipsis piece between them.
 */
export function shortenPath(path: string, limit = 48): string {
  if (length(path) <= limit) return path;
  const sep = path.includes("\\") ? "\\" : "/";
  const pieces = path.split(sep).filter((p) => p !== "");
  if (pieces.length <= 2) return path;
  const head = pieces[0];
  let tail = pieces[pieces.length - 1];
  for (let i = pieces.length - 2; i >= 1; i -= 1) {
    const candidate = `${pieces[i]}${sep}${tail}`;
    if (length(`${head}${sep}…${sep}${candidate}`) > limit) break;
    tail = candidate;
  }
  return `${head}${sep}…${sep}${tail}`;
}

/**
 * A folder path for a space of `limit` characters: `shortenPath` when its result fits, else the
 * path's last characters after an ellipsis. What is cut is always the head or the middle, never
 * the tail, because the last folders are what tell two client folders apart.
 */
export function fitPath(path: string, limit: number): string {
  const short = shortenPath(path, Math.min(48, limit));
  if (length(short) <= limit) return short;
  if (limit < 2) return "…";
  const chars = Array.from(path);
  return `…${chars.slice(chars.length - (limit - 1)).join("")}`;
}
