import { describe, expect, it, vi } from "vitest";
import type { DesktopBridge } from "../src/lib/launcherApi";
import { createDesktopApi } from "../src/lib/api.desktop";
import { config } from "./fixtures";

function bridge(answer: (command: string) => unknown = () => null) {
  const dispatchers = new Map<number, (payload: unknown, event: string) => void>();
  let next = 10;
  const b = {
    invoke: vi.fn(async (command: string) => answer(command)),
    listen: vi.fn(async (_event: string, handler: (payload: unknown, event: string) => void) => {
      next += 1;
      dispatchers.set(next, handler);
      return next;
    }),
    unlisten: vi.fn(async () => undefined),
  } satisfies DesktopBridge;
  return { b, dispatchers };
}

describe("createDesktopApi", () => {
  it("sends each method as its command with its arguments", async () => {
    const { b } = bridge();
    const api = createDesktopApi(b);
    const cfg = config();
    const table: [() => Promise<unknown>, string, Record<string, unknown>][] = [
      [() => api.getAppInfo(), "get_app_info", {}],
      [() => api.getConfig(), "get_config", {}],
      [() => api.saveConfig(cfg), "save_config", { config: cfg }],
      [() => api.getStatus(), "get_status", {}],
      [() => api.startUpdate(), "start_update", {}],
      [() => api.startLauncherUpdate(), "start_launcher_update", {}],
      [() => api.launchGame(), "launch_game", {}],
      [() => api.openClientFolder(), "open_client_folder", {}],
      [() => api.submitFeedback("more maps"), "submit_feedback", { text: "more maps" }],
      [() => api.openUrl("https://studio.test"), "opener.open_url", { url: "https://studio.test" }],
      [() => api.missedReplies(), "page.missed_replies", {}],
      [() => api.takeReply(7), "page.take_reply", { id: 7 }],
      [() => api.window.minimize(), "window.minimize", { label: "main" }],
      [() => api.window.toggleMaximize(), "window.toggle_maximize", { label: "main" }],
      [() => api.window.close(), "window.close", { label: "main" }],
    ];
    for (const [call, command, args] of table) {
      b.invoke.mockClear();
      await call();
      expect(b.invoke).toHaveBeenCalledExactlyOnceWith(command, args);
    }
  });

  it("passes a back-end failure through untouched", async () => {
    const failure = { kind: "updateInProgress", message: "another update is already running" };
    const api = createDesktopApi({ ...bridge().b, invoke: () => Promise.reject(failure) });
    await expect(api.startUpdate()).rejects.toBe(failure);
    await expect(api.saveConfig(config())).rejects.toBe(failure);
  });

  it("opens the folder picker with the current folder, and reads anything but a text as null", async () => {
    const answers: unknown[] = ["/games/zarn", null, ["/a", "/b"], 3];
    const { b } = bridge(() => answers.shift());
    const api = createDesktopApi(b);
    await expect(api.pickClientFolder("D:\\Games")).resolves.toBe("/games/zarn");
    expect(b.invoke).toHaveBeenLastCalledWith("dialog.open", {
      directory: true,
      multiple: false,
      title: "Select the Project Zarn client folder",
      defaultPath: "D:\\Games",
    });
    await expect(api.pickClientFolder("")).resolves.toBeNull();
    expect(b.invoke).toHaveBeenLastCalledWith("dialog.open", {
      directory: true,
      multiple: false,
      title: "Select the Project Zarn client folder",
    });
    await expect(api.pickClientFolder("x")).resolves.toBeNull();
    await expect(api.pickClientFolder("x")).resolves.toBeNull();
  });

  it("subscribes to the three events and unlistens with the listener's number", async () => {
    const { b, dispatchers } = bridge();
    const api = createDesktopApi(b);
    const seen: unknown[] = [];
    const off1 = await api.onUpdateProgress((p) => seen.push(["update", p]));
    const off2 = await api.onLauncherUpdateProgress((p) => seen.push(["launcher", p]));
    const off3 = await api.onGameExited((e) => seen.push(["exit", e]));
    expect(b.listen.mock.calls.map((c) => c[0])).toEqual(["update-progress", "launcher-update-progress", "game-exited"]);
    dispatchers.get(11)!({ phase: "verifying" }, "update-progress");
    dispatchers.get(13)!({ code: -1 }, "game-exited");
    expect(seen).toEqual([["update", { phase: "verifying" }], ["exit", { code: -1 }]]);
    off1();
    off2();
    off3();
    expect(b.unlisten.mock.calls).toEqual([["update-progress", 11], ["launcher-update-progress", 12], ["game-exited", 13]]);
  });
});
