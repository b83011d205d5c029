import { useCallback, useEffect, useMemo, useReducer, useRef } from "react";
import { loadLauncherApi, type LauncherApi, type Unsubscribe } from "./api";
import { initialPageState, isBusy, pageReducer, toUiError, type PageState } from "./state";
import { STUDIO_ORIGIN } from "./studio";
import type { LauncherConfig } from "./types";

/** How often the status is re-read in the background while the launcher is idle or the game runs. */
export const BACKGROUND_CHECK_MS = 120000;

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
  // Set while the page shows an update that the back end was already running when the page
  // loaded (the page was loaded again after its process ended): no reply of start_update will
  // come here to end it, so its "complete" event does.
  const joinedUpdate = useRef(false);
  const createApiRef = useRef(createApi);

  const refresh = useCallback(async () => {
    const api = apiRef.current;
    if (!api) return;
    dispatch({ type: "checking" });
    try {
      const status = await api.getStatus();
      dispatch({ type: "status", status });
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
        keep(
          await api.onUpdateProgress((progress) => {
            if (progress.phase !== "complete" && !isBusy(phaseRef.current)) {
              joinedUpdate.current = true;
              phaseRef.current = "updating";
              dispatch({ type: "update-started" });
            }
            dispatch({ type: "progress", progress });
            if (progress.phase === "complete" && joinedUpdate.current) {
              joinedUpdate.current = false;
              void refresh();
            }
          }),
        );
        keep(await api.onLauncherUpdateProgress((progress) => dispatch({ type: "progress", progress })));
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
      try {
        const [info, config] = await Promise.all([api.getAppInfo(), api.getConfig()]);
        if (!gone) dispatch({ type: "booted", info, config });
      } catch (err) {
        if (!gone) dispatch({ type: "failed", error: toUiError(err) });
      }
      if (!gone) await refresh();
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
