// The page's back-end interface and the bridge it runs on, shared by the loader (api.ts) and the
// two adapters (api.desktop.ts, api.mock.ts), which so need not import one another.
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
