import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { LauncherApi } from "../src/lib/launcherApi";
import type { PagePhase } from "../src/lib/state";
import { BACKGROUND_CHECK_MS, useLauncher } from "../src/lib/useLauncher";
import { deferred, fakeApi } from "./fake-api";
import { config, info, status } from "./fixtures";

function start(api: LauncherApi) {
  return renderHook(() => useLauncher(() => Promise.resolve(api)));
}

async function settled(result: { current: ReturnType<typeof useLauncher> }, phase: PagePhase = "idle") {
  await waitFor(() => expect(result.current.state.phase).toBe(phase));
}

afterEach(() => {
  vi.useRealTimers();
});

describe("useLauncher start", () => {
  it("subscribes, loads info and configuration, then checks the status", async () => {
    const { api, calls } = fakeApi();
    const { result } = start(api);
    expect(result.current.state.phase).toBe("booting");
    await settled(result);
    expect(calls).toEqual([
      "onUpdateProgress",
      "onLauncherUpdateProgress",
      "onGameExited",
      "missedReplies",
      "getAppInfo",
      "getConfig",
      "getStatus",
    ]);
    expect(result.current.state).toMatchObject({ info, config: config(), status: status(), error: null });
  });

  it("shows checking while the first status is read", async () => {
    const reply = deferred<ReturnType<typeof status>>();
    const { api } = fakeApi({ getStatus: () => reply.promise });
    const { result } = start(api);
    await settled(result, "checking");
    await act(async () => reply.resolve(status()));
    await settled(result);
  });

  it("a failed get_app_info leaves info and config empty, and the check that follows clears the error", async () => {
    const { api } = fakeApi({ getAppInfo: () => Promise.reject({ kind: "io", message: "boom" }) });
    const { result } = start(api);
    await settled(result);
    await waitFor(() => expect(result.current.state.status).not.toBeNull());
    expect(result.current.state).toMatchObject({ info: null, config: null, error: null });
  });

  it("unsubscribes from the three events when the page goes away", async () => {
    const { api, unsubscribed } = fakeApi();
    const { result, unmount } = start(api);
    await settled(result);
    unmount();
    expect(unsubscribed.sort()).toEqual(["onGameExited", "onLauncherUpdateProgress", "onUpdateProgress"]);
  });
});

describe("useLauncher background checks", () => {
  it("re-reads the status silently on focus while the game runs", async () => {
    const { api } = fakeApi();
    const { result } = start(api);
    await settled(result);
    await act(() => result.current.actions.play());
    expect(result.current.state.phase).toBe("running");
    const fresh = status({ updateAvailable: false });
    vi.mocked(api.getStatus).mockResolvedValueOnce(fresh);
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
    });
    await waitFor(() => expect(result.current.state.status).toEqual(fresh));
    expect(result.current.state.phase).toBe("running");
  });

  it("sends nothing while an update runs, and a late reply keeps the update's phase", async () => {
    const update = deferred<unknown>();
    const late = deferred<ReturnType<typeof status>>();
    const { api } = fakeApi({ startUpdate: () => update.promise });
    const { result } = start(api);
    await settled(result);

    // A background check leaves while idle; its reply lands after the update has started.
    vi.mocked(api.getStatus).mockReturnValueOnce(late.promise);
    await act(async () => document.dispatchEvent(new Event("visibilitychange")));
    act(() => void result.current.actions.update());
    expect(result.current.state.phase).toBe("updating");
    await act(async () => late.resolve(status({ updateAvailable: false })));
    expect(result.current.state.phase).toBe("updating");
    expect(result.current.state.status?.updateAvailable).toBe(false);

    const before = vi.mocked(api.getStatus).mock.calls.length;
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
    });
    expect(vi.mocked(api.getStatus).mock.calls.length).toBe(before);
  });

  it("runs every 120000 ms and drops a failure without a trace", async () => {
    // Only the interval runs on the test's clock, so the tick comes at exactly the period
    // however long the start took. Testing Library's waitFor polls with setInterval, so the
    // start is awaited here with real timeouts instead.
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const { api } = fakeApi();
    const { result } = start(api);
    while (result.current.state.phase !== "idle") {
      await act(() => new Promise((ok) => setTimeout(ok, 10)));
    }
    const before = vi.mocked(api.getStatus).mock.calls.length;
    vi.mocked(api.getStatus).mockRejectedValueOnce({ kind: "network", message: "down" });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(BACKGROUND_CHECK_MS - 1);
    });
    expect(vi.mocked(api.getStatus).mock.calls.length).toBe(before);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(vi.mocked(api.getStatus).mock.calls.length).toBe(before + 1);
    expect(result.current.state.error).toBeNull();
    expect(result.current.state.phase).toBe("idle");
  });
});

describe("useLauncher after the page was loaded again", () => {
  const checksum = { kind: "checksum", message: "checksum mismatch: expected a, got b" };
  const cases = [
    { command: "start_update", phase: "updating", fails: true, ends: "idle" },
    { command: "start_update", phase: "updating", fails: false, ends: "idle" },
    { command: "start_launcher_update", phase: "updating-launcher", fails: true, ends: "idle" },
    { command: "start_launcher_update", phase: "updating-launcher", fails: false, ends: "updating-launcher" },
  ] as const;
  it.each(cases)(
    "takes over $command, answered with a failure: $fails, from the page before it",
    async ({ command, phase, fails, ends }) => {
      const answer = deferred<unknown>();
      const { api, handlers, calls } = fakeApi({
        missedReplies: async () => [
          { id: 3, command: "get_status" },
          { id: 4, command },
        ],
        takeReply: vi.fn(() => answer.promise),
      });
      const before = status({ installed: { version: "1.4.1" } });
      const after = status({ installed: { version: "1.5.0" }, updateAvailable: false });
      vi.mocked(api.getStatus).mockResolvedValueOnce(before).mockResolvedValueOnce(after);
      const { result } = start(api);
      // The status of the first check does not put the page back to idle mid-update.
      await waitFor(() => expect(result.current.state.status).toEqual(before));
      expect(result.current.state.phase).toBe(phase);
      expect(api.takeReply).toHaveBeenCalledExactlyOnceWith(4);
      const progress = handlers.progress.concat(handlers.launcherProgress);
      await act(async () => progress[command === "start_update" ? 0 : 1]({ phase: "verifying" }));
      expect(result.current.state).toMatchObject({ phase, progress: { phase: "verifying" } });

      await act(async () => (fails ? answer.reject(checksum) : answer.resolve({ version: "1.5.0" })));
      await settled(result, ends);
      if (fails) {
        expect(result.current.state).toMatchObject({ error: checksum, progress: null, status: before });
      } else if (command === "start_update") {
        expect(result.current.state).toMatchObject({ error: null, status: after });
      }
      expect(calls).not.toContain("startUpdate");
      expect(calls).not.toContain("startLauncherUpdate");
    },
  );

  it("shows the progress that came before it knew of the update", async () => {
    const missed = deferred<{ id: number; command: string }[]>();
    const { api, handlers } = fakeApi({
      missedReplies: () => missed.promise,
      takeReply: () => new Promise(() => {}),
    });
    const { result } = start(api);
    await waitFor(() => expect(handlers.progress).toHaveLength(1));
    act(() => handlers.progress[0]({ phase: "extracting" }));
    await act(async () => missed.resolve([{ id: 1, command: "start_update" }]));
    await waitFor(() => expect(result.current.state.status).not.toBeNull());
    expect(result.current.state).toMatchObject({ phase: "updating", progress: { phase: "extracting" } });
  });

  it("a game an earlier page started shows as running until it exits", async () => {
    const { api, handlers } = fakeApi();
    vi.mocked(api.getStatus).mockResolvedValue(status({ gameRunning: true }));
    const { result } = start(api);
    await settled(result, "running");
    // Settings saved while it runs re-check the status, which still says so.
    await act(() => result.current.actions.saveConfig(config()));
    expect(result.current.state.phase).toBe("running");
    vi.mocked(api.getStatus).mockResolvedValue(status());
    act(() => handlers.exited[0]({ code: 0 }));
    expect(result.current.state.phase).toBe("idle");
  });

  it("a game that exits while the status is read is not shown running", async () => {
    const reply = deferred<ReturnType<typeof status>>();
    const { api, handlers } = fakeApi({ getStatus: () => reply.promise });
    const { result } = start(api);
    await settled(result, "checking");
    act(() => handlers.exited[0]({ code: 0 }));
    await act(async () => reply.resolve(status({ gameRunning: true })));
    expect(result.current.state).toMatchObject({ phase: "idle", lastExit: { code: 0 } });
  });
});

describe("useLauncher progress", () => {
  it("progress of an update this page started changes nothing but the progress", async () => {
    const reply = deferred<{ version: string }>();
    const { api, handlers } = fakeApi({ startUpdate: () => reply.promise });
    const { result } = start(api);
    await settled(result);
    let updating!: Promise<void>;
    act(() => {
      updating = result.current.actions.update();
    });
    await act(async () => handlers.progress[0]({ phase: "complete", version: "1.5.0" }));
    expect(result.current.state.phase).toBe("updating");
    const checks = vi.mocked(api.getStatus).mock.calls.length;
    await act(async () => {
      reply.resolve({ version: "1.5.0" });
      await updating;
    });
    await settled(result);
    expect(vi.mocked(api.getStatus).mock.calls.length).toBe(checks + 1);
  });
});

describe("useLauncher actions", () => {
  it("a successful update ends checked and idle with the new status", async () => {
    const { api, handlers } = fakeApi();
    const { result } = start(api);
    await settled(result);
    const after = status({ installed: { version: "1.5.0" }, updateAvailable: false });
    vi.mocked(api.getStatus).mockResolvedValueOnce(after);
    vi.mocked(api.startUpdate).mockImplementationOnce(async () => {
      handlers.progress[0]({ phase: "downloading", received: 5 });
      return {};
    });
    await act(() => result.current.actions.update());
    expect(result.current.state).toMatchObject({ phase: "idle", status: after, error: null });
    expect(result.current.state.progress).toEqual({ phase: "downloading", received: 5 });
  });

  it("a failed update is idle with the error and no progress", async () => {
    const { api, handlers } = fakeApi();
    const { result } = start(api);
    await settled(result);
    vi.mocked(api.startUpdate).mockImplementationOnce(async () => {
      handlers.progress[0]({ phase: "verifying" });
      throw { kind: "checksum", message: "checksum mismatch: expected a, got b" };
    });
    await act(() => result.current.actions.update());
    expect(result.current.state).toMatchObject({
      phase: "idle",
      progress: null,
      error: { kind: "checksum", message: "checksum mismatch: expected a, got b" },
    });
  });

  it("a successful launcher update stays in updating-launcher", async () => {
    const { api } = fakeApi();
    const { result } = start(api);
    await settled(result);
    await act(() => result.current.actions.updateLauncher());
    expect(result.current.state.phase).toBe("updating-launcher");
  });

  it("play runs until game-exited, which stores the exit", async () => {
    const { api, handlers } = fakeApi();
    const { result } = start(api);
    await settled(result);
    await act(() => result.current.actions.play());
    expect(result.current.state.phase).toBe("running");
    act(() => handlers.exited[0]({ code: null }));
    expect(result.current.state).toMatchObject({ phase: "idle", lastExit: { code: null } });
  });

  it("a game that ends before the launch reply arrives leaves the page idle", async () => {
    const reply = deferred<unknown>();
    const { api, handlers } = fakeApi({ launchGame: () => reply.promise });
    const { result } = start(api);
    await settled(result);
    act(() => void result.current.actions.play());
    expect(result.current.state.phase).toBe("launching");
    act(() => handlers.exited[0]({ code: 1 }));
    await act(async () => reply.resolve({ pid: 7 }));
    expect(result.current.state).toMatchObject({ phase: "idle", lastExit: { code: 1 } });
  });

  it("saveConfig stores the reply and re-checks; a refusal goes back to the caller", async () => {
    const { api } = fakeApi();
    const { result } = start(api);
    await settled(result);
    const saved = config({ channel: "beta" });
    vi.mocked(api.saveConfig).mockResolvedValueOnce(saved);
    const checksBefore = vi.mocked(api.getStatus).mock.calls.length;
    await act(() => result.current.actions.saveConfig(config({ exe_name: "g.exe" })));
    expect(api.saveConfig).toHaveBeenCalledWith(config({ exe_name: "g.exe" }));
    expect(result.current.state.config).toEqual(saved);
    expect(vi.mocked(api.getStatus).mock.calls.length).toBe(checksBefore + 1);
    expect(vi.mocked(api.getStatus).mock.invocationCallOrder.at(-1)).toBeGreaterThan(
      vi.mocked(api.saveConfig).mock.invocationCallOrder.at(-1)!,
    );

    const refusal = { kind: "updateInProgress", message: "another update is already running" };
    vi.mocked(api.saveConfig).mockRejectedValueOnce(refusal);
    await act(async () => {
      await expect(result.current.actions.saveConfig(config())).rejects.toBe(refusal);
    });
    expect(result.current.state.error).toBeNull();
  });

  it("failures of the folder and the website become the notice; a bridge text is kind unknown", async () => {
    const { api } = fakeApi({
      openClientFolder: () => Promise.reject({ kind: "config", message: "configuration error: client folder does not exist yet: x" }),
      openUrl: vi.fn(() => Promise.reject("opener.open_url is not allowed")),
    });
    const { result } = start(api);
    await settled(result);
    await act(() => result.current.actions.openClientFolder());
    expect(result.current.state.error?.kind).toBe("config");
    await act(() => result.current.actions.openWebsite());
    expect(result.current.state.error).toEqual({ kind: "unknown", message: "opener.open_url is not allowed" });
    expect(api.openUrl).toHaveBeenCalledWith("https://play.projectzarn.example");
    act(() => result.current.actions.dismissError());
    expect(result.current.state.error).toBeNull();
  });

  it("before the adapter exists, feedback is refused and the rest does nothing", async () => {
    const never = new Promise<LauncherApi>(() => {});
    const { result } = renderHook(() => useLauncher(() => never));
    await expect(result.current.actions.submitFeedback("hi")).rejects.toEqual({
      kind: "unknown",
      message: "launcher is not ready",
    });
    await expect(result.current.actions.pickClientFolder("x")).resolves.toBeNull();
    await result.current.actions.refresh();
    result.current.windowControls.close();
    expect(result.current.state.phase).toBe("booting");
  });

  it("window controls reach the adapter", async () => {
    const { api } = fakeApi();
    const { result } = start(api);
    await settled(result);
    result.current.windowControls.minimize();
    result.current.windowControls.toggleMaximize();
    result.current.windowControls.close();
    expect(api.window.minimize).toHaveBeenCalledOnce();
    expect(api.window.toggleMaximize).toHaveBeenCalledOnce();
    expect(api.window.close).toHaveBeenCalledOnce();
  });
});
