import type {
  AppInfo,
  GameExited,
  LauncherConfig,
  LauncherStatus,
  MissedReply,
  UpdateProgress,
} from "./types";

export type Unsubscribe = () => void;

/**
 * The page's only way to the back end. Every method returns a promise; a back-end failure
 * rejects with its {kind, message} object, a failure of the bridge itself with whatever the
 * bridge reports (usually a plain string).
 */
export interface LauncherApi {
  getAppInfo(): Promise<AppInfo>;
  getConfig(): Promise<LauncherConfig>;
  saveConfig(config: LauncherConfig): Promise<LauncherConfig>;
  getStatus(): Promise<LauncherStatus>;
  startUpdate(): Promise<unknown>;
  startLauncherUpdate(): Promise<unknown>;
  launchGame(): Promise<unknown>;
  openClientFolder(): Promise<void>;
  submitFeedback(text: string): Promise<void>;
  openUrl(url: string): Promise<void>;
  /** Resolves with the chosen folder, or null when the player cancelled. */
  pickClientFolder(current: string): Promise<string | null>;
  onUpdateProgress(handler: (p: UpdateProgress) => void): Promise<Unsubscribe>;
  onLauncherUpdateProgress(handler: (p: UpdateProgress) => void): Promise<Unsubscribe>;
  onGameExited(handler: (e: GameExited) => void): Promise<Unsubscribe>;
  /** The commands of earlier pages of this window whose answers those pages missed, oldest first. */
  missedReplies(): Promise<MissedReply[]>;
  /** Settles as the missed command `id` does: at once when it has answered, else when it does. */
  takeReply(id: number): Promise<unknown>;
  window: {
    minimize(): Promise<void>;
    toggleMaximize(): Promise<void>;
    close(): Promise<void>;
  };
}

/** The object the desktop shell injects into the page before any of its scripts run. */
export interface DesktopBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown, event: string) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
}

declare global {
  interface Window {
    __DESKTOP__?: DesktopBridge;
  }
}

/**
 * Creates the adapter for where the page runs: the desktop bridge inside the launcher, the
 * simulated back end in a plain browser. Each lives in its own chunk, so the launcher never
 * loads the simulation.
 */
export async function loadLauncherApi(): Promise<LauncherApi> {
  const bridge = window.__DESKTOP__;
  if (bridge) {
    const { createDesktopApi } = await import("./api.desktop");
    return createDesktopApi(bridge);
  }
  const { createMockApi } = await import("./api.mock");
  return createMockApi(window.location.search);
}
