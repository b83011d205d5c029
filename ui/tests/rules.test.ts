import { describe, expect, it } from "vitest";
import { canPlayWithoutUpdating, channelBadge, errorTitle, noticeFor, playButtonModel } from "../src/lib/rules";
import type { PageState } from "../src/lib/state";
import { manifest, page, status } from "./fixtures";

const launcherRelease = { version: "0.3.0", downloadUrl: "x-setup.exe", sha256: "b".repeat(64) };
const offline = { manifest: null, manifestError: "network error: GET x: refused", updateAvailable: false };

describe("noticeFor", () => {
  const cases: [string, PageState, ReturnType<typeof noticeFor>][] = [
    ["an error comes first and hides every status notice",
      page({ error: { kind: "checksum", message: "checksum mismatch: a" }, lastExit: { code: 2 }, status: status(offline) }),
      { tone: "error", title: "Download failed verification", detail: "checksum mismatch: a", dismissible: true }],
    ["an unknown kind gets the general title",
      page({ error: { kind: "unknown", message: "bridge" } }),
      { tone: "error", title: "Something went wrong", detail: "bridge", dismissible: true }],
    ["a game that failed",
      page({ lastExit: { code: -1073741819 } }),
      { tone: "warning", title: "The game exited with code -1073741819",
        detail: "Check the Player.log in the client folder if this keeps happening.", dismissible: true }],
    ["a clean exit shows nothing", page({ lastExit: { code: 0 } }), null],
    ["an exit without a code shows nothing", page({ lastExit: { code: null } }), null],
    ["nothing while booting", page({ phase: "booting", status: status(offline) }), null],
    ["nothing without a status", page({ status: null }), null],
    ["offline with a build installed",
      page({ status: status({ ...offline, installedError: "manifest error: bad" }) }),
      { tone: "warning", title: "Offline mode — playing the last installed build",
        detail: "network error: GET x: refused", dismissible: false }],
    ["offline without a build",
      page({ status: status({ ...offline, installed: null }) }),
      { tone: "warning", title: "Offline — the manifest could not be reached",
        detail: "network error: GET x: refused", dismissible: false }],
    ["an unreadable version.json",
      page({ status: status({ installed: null, installedError: "manifest error: invalid v.json: eof" }) }),
      { tone: "warning", title: "This install looks incomplete",
        detail: "manifest error: invalid v.json: eof. version.json is present but unreadable — reinstalling will rewrite it.",
        dismissible: false }],
    ["maintenance",
      page({ status: status({ manifest: manifest({ serverStatus: "maintenance" }) }) }),
      { tone: "info", title: "The realms are under maintenance",
        detail: "Play unlocks when the servers return. You can still download the update.", dismissible: false }],
    ["realms offline",
      page({ status: status({ manifest: manifest({ serverStatus: "offline" }) }) }),
      { tone: "warning", title: "The realms are offline",
        detail: "You can still start the client, but logging in will fail until the servers return.", dismissible: false }],
    ["all well", page(), null],
  ];
  it.each(cases)("%s", (_name, state, notice) => {
    expect(noticeFor(state)).toEqual(notice);
  });

  it.each([
    ["network", "Network problem"], ["checksum", "Download failed verification"], ["archive", "Could not extract the build"],
    ["io", "File system error"], ["config", "Configuration problem"], ["manifest", "Manifest problem"],
    ["launch", "Could not launch the game"], ["selfUpdate", "Launcher update failed"],
    ["updateInProgress", "Update already running"], ["unknown", "Something went wrong"],
    ["toString", "Something went wrong"],
  ])("titles kind %s", (kind, title) => {
    expect(errorTitle(kind)).toBe(title);
  });
});

describe("playButtonModel", () => {
  type Row = [string, PageState, string, PlayIconName, boolean, boolean, string | null, "play" | "update" | null];
  type PlayIconName = "spinner" | "play" | "download";
  const rows: Row[] = [
    ["booting", page({ phase: "booting", status: null }), "Checking", "spinner", false, false,
      "Reading version.json and fetching the manifest…", null],
    ["first check", page({ phase: "checking", status: null }), "Checking", "spinner", false, false,
      "Reading version.json and fetching the manifest…", null],
    ["updating", page({ phase: "updating" }), "Updating", "spinner", false, true, null, null],
    ["updating the launcher", page({ phase: "updating-launcher", status: status({ launcherUpdate: launcherRelease }) }),
      "Play", "play", false, false, "The launcher is updating itself and will reopen in a moment.", null],
    ["launching", page({ phase: "launching" }), "Launching", "spinner", false, false, "Starting the game client…", null],
    ["running", page({ phase: "running" }), "Running", "play", false, false,
      "Project Zarn is running. The launcher will unlock when it closes.", null],
    ["no status after a failure", page({ status: null }), "Play", "play", false, false, null, null],
    ["launcher update, nothing installed", page({ status: status({ launcherUpdate: launcherRelease, installed: null }) }),
      "Install", "download", false, false, "Update the launcher first — a newer version is required.", null],
    ["launcher update, build outdated", page({ status: status({ launcherUpdate: launcherRelease }) }),
      "Update", "download", false, false, "Update the launcher first — a newer version is required.", null],
    ["launcher update, build current", page({ status: status({ launcherUpdate: launcherRelease, updateAvailable: false }) }),
      "Play", "play", false, false, "Update the launcher first — a newer version is required.", null],
    ["update available", page(), "Update", "download", true, true, "1.4.2 → 1.5.0", "update"],
    ["update during maintenance", page({ status: status({ manifest: manifest({ serverStatus: "maintenance" }) }) }),
      "Update", "download", true, true, "1.4.2 → 1.5.0", "update"],
    ["a re-check keeps the last status's face but locks it", page({ phase: "checking" }),
      "Update", "download", false, true, "1.4.2 → 1.5.0", "update"],
    ["a re-check locks Play as well", page({ phase: "checking", status: status({ updateAvailable: false }) }),
      "Play", "play", false, false, null, "play"],
    ["a re-check leaves a locked button as it was",
      page({ phase: "checking", status: status({ updateAvailable: false, exePresent: false }) }), "Play", "play", false, false,
      "The game executable is missing from the client folder. Check exe_name in Settings.", null],
    ["first install", page({ status: status({ installed: null, exePresent: false }) }),
      "Install", "download", true, true, "Download 1.5.0 into the client folder.", "update"],
    ["first install, no manifest version", page({ status: status({ installed: null, manifest: null }) }),
      "Install", "download", true, true, "Download the latest build into the client folder.", "update"],
    ["maintenance, up to date",
      page({ status: status({ updateAvailable: false, manifest: manifest({ serverStatus: "maintenance" }) }) }),
      "Play", "play", false, false, "The realms are under maintenance. Play unlocks when they return.", null],
    ["up to date", page({ status: status({ updateAvailable: false }) }), "Play", "play", true, false, null, "play"],
    ["realms offline still plays", page({ status: status({ updateAvailable: false, manifest: manifest({ serverStatus: "offline" }) }) }),
      "Play", "play", true, false, null, "play"],
    ["offline with a build", page({ status: status(offline) }), "Play", "play", true, false,
      "Offline — launching the last installed build.", "play"],
    ["executable missing", page({ status: status({ updateAvailable: false, exePresent: false }) }), "Play", "play", false, false,
      "The game executable is missing from the client folder. Check exe_name in Settings.", null],
    ["offline without a build", page({ status: status({ ...offline, installed: null, exePresent: false }) }),
      "Install", "download", false, true, "No build installed and the manifest is unreachable. Connect and try again.", null],
  ];
  it.each(rows)("%s", (_name, state, label, icon, enabled, ember, hint, action) => {
    expect(playButtonModel(state)).toEqual({ label, icon, disabled: !enabled, ember, hint, action });
  });
});

describe("play without updating", () => {
  it.each<[string, PageState, boolean]>([
    ["offered while an update waits", page(), true],
    ["not while checking", page({ phase: "checking" }), false],
    ["not without an update", page({ status: status({ updateAvailable: false }) }), false],
    ["not with a launcher update", page({ status: status({ launcherUpdate: launcherRelease }) }), false],
    ["not without a build", page({ status: status({ installed: null }) }), false],
    ["not without the executable", page({ status: status({ exePresent: false }) }), false],
    ["not during maintenance", page({ status: status({ manifest: manifest({ serverStatus: "maintenance" }) }) }), false],
    ["offered while the realms are offline", page({ status: status({ manifest: manifest({ serverStatus: "offline" }) }) }), true],
  ])("%s", (_name, state, offered) => {
    expect(canPlayWithoutUpdating(state)).toBe(offered);
  });
});

describe("channelBadge", () => {
  it.each([
    ["release", { text: "Release", tone: "gold" }],
    ["beta", { text: "Beta realm", tone: "amber" }],
    ["dev", { text: "Dev build", tone: "ember" }],
    ["Release", null],
    [null, null],
  ])("%s", (channel, badge) => {
    expect(channelBadge(channel)).toEqual(badge);
  });
});
