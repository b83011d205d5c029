import { initialPageState, type PageState } from "../src/lib/state";
import type { AppInfo, LauncherConfig, LauncherStatus, Manifest } from "../src/lib/types";

export const manifest = (over: Partial<Manifest> = {}): Manifest => ({
  version: "1.5.0",
  downloadUrl: "build.zip",
  sha256: "a".repeat(64),
  changelog: ["one"],
  serverStatus: "online",
  ...over,
});

export const status = (over: Partial<LauncherStatus> = {}): LauncherStatus => ({
  channel: "release",
  clientDir: "D:\\Games\\ProjectZarn",
  exePresent: true,
  installed: { version: "1.4.2" },
  manifest: manifest(),
  manifestUrl: "https://studio.test/release/manifest.json",
  manifestError: null,
  installedError: null,
  updateAvailable: true,
  launcherVersion: "0.2.4",
  launcherUpdate: null,
  gameRunning: false,
  ...over,
});

export const info: AppInfo = {
  launcherVersion: "0.2.4",
  configPath: "/cfg/launcher.toml",
  configEnvVar: "ZARN_LAUNCHER_CONFIG",
  tokenEnvVar: "ZARN_GITHUB_TOKEN",
  tokenFromEnv: false,
  platform: "linux",
};

export const config = (over: Partial<LauncherConfig> = {}): LauncherConfig => ({
  client_path: "ProjectZarn",
  exe_name: "ProjectZarn.exe",
  manifest_url: "https://studio.test/{channel}/manifest.json",
  channel: "release",
  launch_args: ["-a", "b"],
  ...over,
});

export const page = (over: Partial<PageState> = {}): PageState => ({
  ...initialPageState,
  phase: "idle",
  status: status(),
  ...over,
});
