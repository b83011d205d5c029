import { vi } from "vitest";
import type { LauncherApi } from "../src/lib/launcherApi";
import type { GameExited, UpdateProgress } from "../src/lib/types";
import { config, info, status } from "./fixtures";

/** A promise whose outcome the test decides. */
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** A LauncherApi whose methods are spies with sensible answers, and a log of what was called. */
export function fakeApi(over: Partial<LauncherApi> = {}) {
  const calls: string[] = [];
  const handlers = {
    progress: [] as ((p: UpdateProgress) => void)[],
    launcherProgress: [] as ((p: UpdateProgress) => void)[],
    exited: [] as ((e: GameExited) => void)[],
  };
  const unsubscribed: string[] = [];
  const track = <A extends unknown[], R>(name: string, fn: (...a: A) => R) =>
    vi.fn((...a: A) => {
      calls.push(name);
      return fn(...a);
    });
  const sub = <T>(name: string, list: ((p: T) => void)[]) =>
    track(name, async (h: (p: T) => void) => {
      list.push(h);
      return () => unsubscribed.push(name);
    });
  const api: LauncherApi = {
    getAppInfo: track("getAppInfo", async () => info),
    getConfig: track("getConfig", async () => config()),
    saveConfig: track("saveConfig", async (c) => c),
    getStatus: track("getStatus", async () => status()),
    startUpdate: track("startUpdate", async () => ({ version: "1.5.0" })),
    startLauncherUpdate: track("startLauncherUpdate", async () => null),
    launchGame: track("launchGame", async () => ({ pid: 1 })),
    openClientFolder: track("openClientFolder", async () => undefined),
    submitFeedback: track("submitFeedback", async () => undefined),
    openUrl: track("openUrl", async () => undefined),
    pickClientFolder: track("pickClientFolder", async () => null),
    onUpdateProgress: sub("onUpdateProgress", handlers.progress),
    onLauncherUpdateProgress: sub("onLauncherUpdateProgress", handlers.launcherProgress),
    onGameExited: sub("onGameExited", handlers.exited),
    missedReplies: track("missedReplies", async () => []),
    takeReply: track("takeReply", async (id: number): Promise<unknown> => {
      throw `no missed reply ${id}`;
    }),
    window: {
      minimize: track("minimize", async () => undefined),
      toggleMaximize: track("toggleMaximize", async () => undefined),
      close: track("close", async () => undefined),
    },
    ...over,
  };
  return { api, calls, handlers, unsubscribed };
}
