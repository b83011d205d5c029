import type { DesktopBridge, LauncherApi, Unsubscribe } from "./launcherApi";
import type {
  AppInfo,
  GameExited,
  LauncherConfig,
  LauncherStatus,
  MissedReply,
  UpdateProgress,
} from "./types";

const FOLDER_DIALOG_TITLE = "Select the Project Zarn client folder";

/** The launcher's adapter: every method is one command over the desktop bridge. */
export function createDesktopApi(bridge: DesktopBridge): LauncherApi {
  const invoke = <T>(command: string, args?: Record<string, unknown>) =>
    bridge.invoke(command, args ?? {}) as Promise<T>;

  async function subscribe<T>(event: string, handler: (payload: T) => void): Promise<Unsubscribe> {
    const id = await bridge.listen(event, (payload) => handler(payload as T));
    return () => {
      // The handler is dropped at once by the bridge; a failed unlisten only leaves a
      // native registration behind, which nothing can act on any more.
      bridge.unlisten(event, id).catch((err: unknown) => console.error(err));
    };
  }

  const windowCommand = (name: string) => () =>
    invoke<unknown>(`window.${name}`, { label: "main" }).then(() => undefined);

  return {
    getAppInfo: () => invoke<AppInfo>("get_app_info"),
    getConfig: () => invoke<LauncherConfig>("get_config"),
    saveConfig: (config) => invoke<LauncherConfig>("save_config", { config }),
    getStatus: () => invoke<LauncherStatus>("get_status"),
    startUpdate: () => invoke<unknown>("start_update"),
    startLauncherUpdate: () => invoke<unknown>("start_launcher_update"),
    launchGame: () => invoke<unknown>("launch_game"),
    openClientFolder: () => invoke<unknown>("open_client_folder").then(() => undefined),
    submitFeedback: (text) => invoke<unknown>("submit_feedback", { text }).then(() => undefined),
    openUrl: (url) => invoke<unknown>("opener.open_url", { url }).then(() => undefined),
    async pickClientFolder(current) {
      const options: Record<string, unknown> = {
        directory: true,
        multiple: false,
        title: FOLDER_DIALOG_TITLE,
      };
      if (current !== "") options.defaultPath = current;
      const picked = await invoke<unknown>("dialog.open", options);
      return typeof picked === "string" ? picked : null;
    },
    onUpdateProgress: (h) => subscribe<UpdateProgress>("update-progress", h),
    onLauncherUpdateProgress: (h) => subscribe<UpdateProgress>("launcher-update-progress", h),
    onGameExited: (h) => subscribe<GameExited>("game-exited", h),
    missedReplies: () => invoke<MissedReply[]>("page.missed_replies"),
    takeReply: (id) => invoke<unknown>("page.take_reply", { id }),
    window: {
      minimize: windowCommand("minimize"),
      toggleMaximize: windowCommand("toggle_maximize"),
      close: windowCommand("close"),
    },
  };
}
