import { describe, expect, it } from "vitest";
import { initialPageState, pageReducer, toUiError, type PageAction, type PagePhase, type PageState } from "../src/lib/state";
import { config, info, status } from "./fixtures";

// A state in which every field is set, so each action shows which ones it clears.
const full: PageState = {
  phase: "idle",
  info,
  config: config(),
  status: status(),
  progress: { phase: "verifying" },
  error: { kind: "network", message: "down" },
  lastExit: { code: 3 },
};

describe("pageReducer", () => {
  const newStatus = status({ updateAvailable: false });
  const cases: [string, PageAction, Partial<PageState>][] = [
    ["booted", { type: "booted", info: { ...info, platform: "x" }, config: config({ channel: "dev" }) },
      { info: { ...info, platform: "x" }, config: config({ channel: "dev" }) }],
    ["checking", { type: "checking" }, { phase: "checking", error: null }],
    ["config", { type: "config", config: config({ exe_name: "g" }) }, { config: config({ exe_name: "g" }) }],
    ["update-started", { type: "update-started" }, { phase: "updating", progress: null, error: null, lastExit: null }],
    ["launcher-update-started", { type: "launcher-update-started" },
      { phase: "updating-launcher", progress: null, error: null, lastExit: null }],
    ["progress", { type: "progress", progress: { phase: "extracting" } }, { progress: { phase: "extracting" } }],
    ["launching", { type: "launching" }, { phase: "launching", error: null, lastExit: null }],
    ["running", { type: "running" }, { phase: "running" }],
    ["game-exited", { type: "game-exited", exit: { code: null } }, { phase: "idle", lastExit: { code: null } }],
    ["failed", { type: "failed", error: { kind: "io", message: "disk" } },
      { phase: "idle", progress: null, error: { kind: "io", message: "disk" } }],
    ["dismiss-error", { type: "dismiss-error" }, { error: null, lastExit: null }],
    ["status keeps the error", { type: "status", status: newStatus }, { status: newStatus, phase: "idle" }],
  ];

  it.each(cases)("%s changes only its fields", (_name, action, changed) => {
    for (const phase of ["booting", "updating", "running"] as PagePhase[]) {
      const before = { ...full, phase };
      const expected = { ...before, ...changed };
      expect(pageReducer(before, action)).toEqual(expected);
    }
  });

  it("keeps a busy phase only for a silent status reply", () => {
    const s = status();
    const table: [PagePhase, boolean, PagePhase][] = [
      ["updating", true, "updating"],
      ["updating-launcher", true, "updating-launcher"],
      ["launching", true, "launching"],
      ["running", true, "running"],
      ["idle", true, "idle"],
      ["checking", true, "idle"],
      ["booting", true, "idle"],
      ["updating", false, "idle"],
      ["running", false, "idle"],
      ["checking", false, "idle"],
    ];
    for (const [phase, silent, after] of table) {
      const action: PageAction = silent ? { type: "status", status: s, silent: true } : { type: "status", status: s };
      expect(pageReducer({ ...initialPageState, phase }, action).phase, `${phase} silent=${silent}`).toBe(after);
    }
  });

  it("starts booting with nothing known", () => {
    expect(initialPageState).toEqual({
      phase: "booting", info: null, config: null, status: null, progress: null, error: null, lastExit: null,
    });
  });
});

describe("toUiError", () => {
  it.each<[string, unknown, { kind: string; message: string }]>([
    ["a back-end error object", { kind: "checksum", message: "checksum mismatch: x" }, { kind: "checksum", message: "checksum mismatch: x" }],
    ["an object with an unknown kind", { kind: "brandNew", message: "m" }, { kind: "brandNew", message: "m" }],
    ["a bridge failure text", "save_config: invalid args", { kind: "unknown", message: "save_config: invalid args" }],
    ["an Error", new TypeError("bridge gone"), { kind: "unknown", message: "bridge gone" }],
    ["an object whose message is no text", { kind: "io", message: 5 }, { kind: "unknown", message: "[object Object]" }],
    ["an object without a kind", { message: "m" }, { kind: "unknown", message: "[object Object]" }],
    ["null", null, { kind: "unknown", message: "null" }],
    ["a number", 42, { kind: "unknown", message: "42" }],
  ])("%s", (_name, reason, expected) => {
    expect(toUiError(reason)).toEqual(expected);
  });
});
