import { useCallback, useEffect, useMemo, useReducer, useRef } from "react";
import { loadLauncherApi } from "./api";
import type { LauncherApi, Unsubscribe } from "./launcherApi";
import { initialPageState, pageReducer, toUiError, type PageState } from "./state";
import { STUDIO_ORIGIN } from "./studio";
import type { LauncherConfig, MissedReply, UpdateProgress } from "./types";

/** How often the status is re-read in the background while the launcher is idle or the game runs. */
export const BACKGROUND_CHECK_MS = 120000;

// The commands whose run a page loaded again takes over from the page before it, and the phase
// it shows meanwhile.
const JOINED_UPDATES: Record<string, "update-started" | "launcher-update-started"> = {
  start_update: "update-started",
  start_launcher_update: "launcher-update-started",
};

export interface LauncherActions {
  refresh(): Promise<void>;
  update(): Promise<void>;
  updateLauncher(): Promise<void>;
  play(): Promise<void>;
  saveConfig(config: LauncherConfig): Promise<void>;
  openClientFolder(): Promise<void>;
  pickClientFolder(current: string): Promise<string | null>;
  openWebsite(): Promise<void>;
  submitFeedback(text: string): Promise<void>;
  dismissError(): void;
}

export interface WindowControls {
  minimize(): void;
  toggleMaximize(): void;
  close(): void;
}

export interface Launcher {
  state: PageState;
  actions: LauncherActions;
  windowControls: WindowControls;
}

/**
 * The page's state and everything the screens can ask of the back end. `createApi` exists for
 * tests; the page itself lets it pick the adapter for where it runs.
 */
export function useLauncher(createApi: () => Promise<LauncherApi> = loadLauncherApi): Launcher {
  const [state, dispatch] = useReducer(pageReducer, initialPageState);
  const apiRef = useRef<LauncherApi | null>(null);
  // The background check decides on the phase at the moment it fires, not at the last render
  // of the effect that installed it.
  const phaseRef = useRef(state.phase);
  phaseRef.current = state.phase;
  // Counts "game-exited" events, so that a launch reply that arrives after the game already
  // ended does not put the page back into "running" with nothing left to end it.
  const exitCount = useRef(0);
  // The last progress event, for an update that this page takes over: it may have come before
  // the page knew of the update, and during an extraction no other follows for a long time.
  const lastProgress = useRef<UpdateProgress | null>(null);
  const createApiRef = useRef(createApi);

  const refresh = useCallback(async () => {
    const api = apiRef.current;
    if (!api) return;
    dispatch({ type: "checking" });
    const exitsBefore = exitCount.current;
    try {
      const status = await api.getStatus();
      dispatch({ type: "status", status });
      // A game that an earlier page of the window started, or one that runs on while the
      // settings were saved: the page shows it running until "game-exited" comes.
      if (status.gameRunning && exitCount.current === exitsBefore) dispatch({ type: "running" });
    } catch (err) {
      dispatch({ type: "failed", error: toUiError(err) });
    }
  }, []);

  const silentRefresh = useCallback(async () => {
    const api = apiRef.current;
    if (!api) return;
    const phase = phaseRef.current;
    if (phase !== "idle" && phase !== "running") return;
    try {
      const status = await api.getStatus();
      dispatch({ type: "status", status, silent: true });
    } catch {
      // A background check never shows a failure; the next explicit check will.
    }
  }, []);

  useEffect(() => {
    let gone = false;
    const unsubscribes: Unsubscribe[] = [];
    const keep = (unsubscribe: Unsubscribe) => {
      if (gone) unsubscribe();
      else unsubscribes.push(unsubscribe);
    };

    void (async () => {
      let api: LauncherApi;
      try {
        api = await createApiRef.current();
      } catch (err) {
        if (!gone) dispatch({ type: "failed", error: toUiError(err) });
        return;
      }
      if (gone) return;
      apiRef.current = api;
      try {
        const onProgress = (progress: UpdateProgress) => {
          lastProgress.current = progress;
          dispatch({ type: "progress", progress });
        };
        keep(await api.onUpdateProgress(onProgress));
        keep(await api.onLauncherUpdateProgress(onProgress));
        keep(
          await api.onGameExited((exit) => {
            exitCount.current += 1;
            dispatch({ type: "game-exited", exit });
          }),
        );
      } catch (err) {
        if (!gone) dispatch({ type: "failed", error: toUiError(err) });
      }
      if (gone) return;
      // An earlier page of this window died while an update it started ran: this page shows
      // that update, and ends it as its answer says, which the back end kept for it.
      let joined: MissedReply | undefined;
      try {
        const missed = await api.missedReplies();
        joined = missed.filter((m) => Object.hasOwn(JOINED_UPDATES, m.command)).at(-1);
      } catch {
        // Nothing to take over.
      }
      if (gone) return;
      try {
        const [info, config] = await Promise.all([api.getAppInfo(), api.getConfig()]);
        if (!gone) dispatch({ type: "booted", info, config });
      } catch (err) {
        if (!gone) dispatch({ type: "failed", error: toUiError(err) });
      }
      if (gone) return;
      if (!joined) {
        await refresh();
        return;
      }
      // In place of the first status check, which would show the page idle.
      dispatch({ type: JOINED_UPDATES[joined.command] });
      if (lastProgress.current) dispatch({ type: "progress", progress: lastProgress.current });
      // The panels need a status; read silently, so the page stays on the update. Read before
      // the answer is awaited, so that this reply cannot land after the one that follows it.
      try {
        const status = await api.getStatus();
        if (!gone) dispatch({ type: "status", status, silent: true });
      } catch {
        // The status after the update will tell.
      }
      try {
        await api.takeReply(joined.id);
      } catch (err) {
        if (!gone) dispatch({ type: "failed", error: toUiError(err) });
        return;
      }
      // A launcher update that succeeded ends the process; a game update re-reads the status.
      if (!gone && joined.command === "start_update") await refresh();
    })();

    const timer = window.setInterval(() => void silentRefresh(), BACKGROUND_CHECK_MS);
    const onFocus = () => void silentRefresh();
    const onVisibility = () => {
      if (document.visibilityState === "visible") void silentRefresh();
    };
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onVisibility);

    return () => {
      gone = true;
      window.clearInterval(timer);
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onVisibility);
      for (const unsubscribe of unsubscribes.splice(0)) unsubscribe();
    };
  }, [refresh, silentRefresh]);

  const actions = useMemo<LauncherActions>(() => {
    const fail = (err: unknown) => dispatch({ type: "failed", error: toUiError(err) });
    return {
      refresh,
      async update() {
        const api = apiRef.current;
        if (!api) return;
        dispatch({ type: "update-started" });
        try {
          await api.startUpdate();
        } catch (err) {
          fail(err);
          return;
        }
        await refresh();
      },
      async updateLauncher() {
        const api = apiRef.current;
        if (!api) return;
        dispatch({ type: "launcher-update-started" });
        try {
          await api.startLauncherUpdate();
        } catch (err) {
          fail(err);
        }
      },
      async play() {
        const api = apiRef.current;
        if (!api) return;
        dispatch({ type: "launching" });
        const exitsBefore = exitCount.current;
        try {
          await api.launchGame();
        } catch (err) {
          fail(err);
          return;
        }
        if (exitCount.current === exitsBefore) dispatch({ type: "running" });
      },
      async saveConfig(config) {
        const api = apiRef.current;
        if (!api) return;
        const saved = await api.saveConfig(config);
        dispatch({ type: "config", config: saved });
        await refresh();
      },
      async openClientFolder() {
        const api = apiRef.current;
        if (!api) return;
        try {
          await api.openClientFolder();
        } catch (err) {
          fail(err);
        }
      },
      async pickClientFolder(current) {
        const api = apiRef.current;
        return api ? api.pickClientFolder(current) : null;
      },
      async openWebsite() {
        const api = apiRef.current;
        if (!api) return;
        try {
          await api.openUrl(STUDIO_ORIGIN);
        } catch (err) {
          fail(err);
        }
      },
      async submitFeedback(text) {
        const api = apiRef.current;
        if (!api) throw { kind: "unknown", message: "launcher is not ready" };
        await api.submitFeedback(text);
      },
      dismissError() {
        dispatch({ type: "dismiss-error" });
      },
    };
  }, [refresh]);

  const windowControls = useMemo<WindowControls>(() => {
    const run = (pick: (api: LauncherApi) => Promise<void>) => () => {
      const api = apiRef.current;
      if (api) pick(api).catch((err: unknown) => console.error(err));
    };
    return {
      minimize: run((api) => api.window.minimize()),
      toggleMaximize: run((api) => api.window.toggleMaximize()),
      close: run((api) => api.window.close()),
    };
  }, []);

  return { state, actions, windowControls };
}
