// A simulated back end for working on the page in a plain browser. The launcher never loads
// it. Query parameters choose the situation to show; ui/README.md lists them.
import type { LauncherApi, Unsubscribe } from "./launcherApi";
import { DEFAULT_MANIFEST_URL, STUDIO_ORIGIN } from "./studio";
import type {
  AppInfo,
  GameExited,
  InstalledBuild,
  LauncherConfig,
  LauncherErrorJson,
  LauncherStatus,
  Manifest,
  ServerStatus,
  UpdateProgress,
} from "./types";

export interface MockScenario {
  /** The manifest cannot be fetched. */
  offline: boolean;
  /** The realm status the manifest reports. */
  realm: ServerStatus;
  /** Commands and checks that fail (see README). */
  fail: Set<string>;
  /** The manifest offers a newer launcher, which must be installed first. */
  launcher: boolean;
  /** Nothing new: the installed build is current and the manifest has no extras. */
  quiet: boolean;
  /** No build is installed yet. */
  fresh: boolean;
  /** How sending feedback ends. */
  feedback: "ok" | "fail";
}

const flag = (params: URLSearchParams, name: string) => {
  const value = params.get(name);
  return value !== null && value !== "0" && value !== "false";
};

export function parseScenario(search: string): MockScenario {
  const params = new URLSearchParams(search);
  const realm = params.get("status");
  return {
    offline: flag(params, "offline"),
    realm: realm === "offline" || realm === "maintenance" ? realm : "online",
    fail: new Set(
      params
        .getAll("fail")
        .flatMap((v) => v.split(","))
        .map((v) => v.trim())
        .filter((v) => v !== ""),
    ),
    launcher: flag(params, "launcher"),
    quiet: flag(params, "quiet"),
    fresh: flag(params, "fresh"),
    feedback: params.get("feedback") === "fail" ? "fail" : "ok",
  };
}

const LATEST = "1.5.0";
const PREVIOUS = "1.4.2";
const NEXT_LAUNCHER = "0.3.0";
const OWN_VERSION = "0.2.4";
const ARCHIVE_SIZE = 1_873_215_488;
const INSTALLER_SIZE = 9_437_184;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function launcherError(kind: LauncherErrorJson["kind"], message: string): LauncherErrorJson {
  return { kind, message };
}

type Listener<T> = (payload: T) => void;

class Channel<T> {
  private listeners = new Set<Listener<T>>();
  subscribe(listener: Listener<T>): Promise<Unsubscribe> {
    this.listeners.add(listener);
    return Promise.resolve(() => {
      this.listeners.delete(listener);
    });
  }
  emit(payload: T) {
    for (const l of Array.from(this.listeners)) l(payload);
  }
}

export function createMockApi(search: string): LauncherApi {
  const scenario = parseScenario(search);
  const fails = (what: string) => scenario.fail.has(what);

  let config: LauncherConfig = {
    client_path: "D:\\Games\\ProjectZarn\\ProjectZarn\\Builds\\Release",
    exe_name: "ProjectZarn.exe",
    manifest_url: DEFAULT_MANIFEST_URL,
    channel: "release",
    launch_args: [],
  };
  let installed: InstalledBuild | null = scenario.fresh
    ? null
    : {
        version: scenario.quiet ? LATEST : PREVIOUS,
        channel: "release",
        sha256: "9c1f0b6e3a5d47c2b8e0f4a6d2c9b7e1f3a5c7e9b1d3f5a7c9e1b3d5f7a9c1e3",
        installedAt: "2026-11-28T18:04:09Z",
      };
  const launcherOffered = scenario.launcher;
  let updating = false;
  let gameRunning = false;

  const updateProgress = new Channel<UpdateProgress>();
  const launcherProgress = new Channel<UpdateProgress>();
  const gameExited = new Channel<GameExited>();

  const manifestUrl = () => config.manifest_url.split("{channel}").join(config.channel);

  function manifest(): Manifest {
    const m: Manifest = {
      version: LATEST,
      downloadUrl: "ProjectZarn-1.5.0.zip",
      sha256: "4f2a9d8c1b7e6f3a0d5c9b8e7f6a1d2c3b4e5f6a7b8c9d0e1f2a3b4c5d6e7f80",
      changelog: scenario.quiet
        ? []
        : [
            "New region: the Saltmarsh Reaches, with three story quests and a tidal boss fight.",
            "Crafting stations remember your last recipe between sessions.",
            "Mounted travel no longer stalls at zone borders.",
            "Fixed the inventory tooltip flickering over stacked reagents.",
            "Guild banners render correctly on ultrawide displays.",
            "Reduced loading time when entering the capital by about a third.",
            "Audio: the harbour ambience no longer loops with a click.",
          ],
      serverStatus: scenario.realm,
    };
    if (!scenario.quiet) {
      m.notes = "Servers restart at 06:00 UTC on patch day. Expect a short queue afterwards.";
      m.announcement = {
        title: "The tides are turning",
        body: [
          "Patch 1.5 opens the Saltmarsh Reaches to every adventurer above level twenty.",
          "Double experience runs all weekend to celebrate. See you on the shore.",
        ],
      };
    }
    if (launcherOffered) {
      m.launcher = {
        version: NEXT_LAUNCHER,
        downloadUrl: "ProjectZarn-launcher-0.3.0-setup.exe",
        sha256: "0e1d2c3b4a5f6e7d8c9b0a1f2e3d4c5b6a7f8e9d0c1b2a3f4e5d6c7b8a9f0e1d",
        notes: "Faster patching and a new realm status view.",
      };
    }
    return m;
  }

  function status(): LauncherStatus {
    const versionJsonBroken = fails("versionjson");
    const base = {
      channel: config.channel,
      clientDir: config.client_path,
      exePresent: installed !== null && !fails("exe") && !versionJsonBroken,
      installed: versionJsonBroken ? null : installed,
      manifestUrl: manifestUrl(),
      installedError: versionJsonBroken
        ? `manifest error: invalid ${config.client_path}\\version.json: expected value at line 1 column 1`
        : null,
      launcherVersion: OWN_VERSION,
      gameRunning,
    };
    if (scenario.offline) {
      return {
        ...base,
        manifest: null,
        manifestError: `network error: GET ${manifestUrl()}: Could not resolve host: ${new URL(STUDIO_ORIGIN).host}`,
        updateAvailable: false,
        launcherUpdate: null,
      };
    }
    const m = manifest();
    const current = base.installed;
    return {
      ...base,
      manifest: m,
      manifestError: null,
      updateAvailable: current === null || current.version !== m.version,
      launcherUpdate: m.launcher ?? null,
    };
  }

  async function download(
    channel: Channel<UpdateProgress>,
    total: number,
    steps: number,
    failAt: number | null,
  ) {
    for (let i = 0; i <= steps; i += 1) {
      if (failAt !== null && i === failAt) return false;
      channel.emit({ phase: "downloading", received: Math.round((total * i) / steps), total });
      await sleep(140);
    }
    return true;
  }

  return {
    async getAppInfo(): Promise<AppInfo> {
      await sleep(120);
      if (fails("info")) throw "get_app_info: the command bridge is not ready";
      return {
        launcherVersion: OWN_VERSION,
        configPath: "C:\\Users\\Player\\AppData\\Roaming\\duv.udizadazerari.videviradize\\launcher.toml",
        configEnvVar: "ZARN_LAUNCHER_CONFIG",
        tokenEnvVar: "ZARN_GITHUB_TOKEN",
        tokenFromEnv: false,
        platform: "windows",
      };
    },
    async getConfig() {
      await sleep(80);
      return { ...config, launch_args: [...config.launch_args] };
    },
    async saveConfig(next) {
      await sleep(400);
      if (fails("save") || updating) {
        throw launcherError("updateInProgress", "another update is already running");
      }
      if (next.exe_name.trim() === "") {
        throw launcherError("config", "configuration error: exe_name must not be empty");
      }
      config = {
        client_path: next.client_path,
        exe_name: next.exe_name,
        manifest_url: next.manifest_url,
        channel: next.channel,
        launch_args: [...next.launch_args],
      };
      if (next.github_token != null) config.github_token = next.github_token;
      if (next.poll_feedback_url != null) config.poll_feedback_url = next.poll_feedback_url;
      return { ...config };
    },
    async getStatus() {
      await sleep(scenario.offline ? 900 : 500);
      if (fails("status")) throw "get_status: the command bridge is not ready";
      return status();
    },
    async startUpdate() {
      await sleep(150);
      if (launcherOffered) {
        throw launcherError("selfUpdate", "launcher update error: update the launcher before installing or playing");
      }
      if (updating) throw launcherError("updateInProgress", "another update is already running");
      if (gameRunning) throw launcherError("launch", "launch error: close the game before updating");
      if (scenario.offline) throw launcherError("network", status().manifestError ?? "network error");
      updating = true;
      try {
        await download(updateProgress, ARCHIVE_SIZE, 24, null);
        updateProgress.emit({ phase: "verifying" });
        await sleep(600);
        if (fails("update")) {
          throw launcherError(
            "checksum",
            "checksum mismatch: expected 4f2a9d8c1b7e6f3a0d5c9b8e7f6a1d2c3b4e5f6a7b8c9d0e1f2a3b4c5d6e7f80, got 77d1e0c4b2a9f8e6d5c3b1a0f9e8d7c6b5a4f3e2d1c0b9a8f7e6d5c4b3a2f1e0",
          );
        }
        updateProgress.emit({ phase: "extracting" });
        await sleep(900);
        updateProgress.emit({ phase: "finalizing" });
        await sleep(300);
        installed = {
          version: LATEST,
          channel: config.channel,
          sha256: manifest().sha256,
          installedAt: new Date().toISOString().replace(/\.\d+Z$/, "Z"),
        };
        updateProgress.emit({ phase: "complete", version: LATEST });
        return installed;
      } finally {
        updating = false;
      }
    },
    async startLauncherUpdate() {
      await sleep(150);
      if (updating) throw launcherError("updateInProgress", "another update is already running");
      if (gameRunning) {
        throw launcherError("selfUpdate", "launcher update error: close the game before updating the launcher");
      }
      if (!launcherOffered) {
        throw launcherError(
          "selfUpdate",
          `launcher update error: the manifest no longer offers a launcher newer than ${OWN_VERSION}`,
        );
      }
      updating = true;
      try {
        const ok = await download(launcherProgress, INSTALLER_SIZE, 16, fails("launcher") ? 9 : null);
        if (!ok) {
          throw launcherError(
            "network",
            `network error: GET ${STUDIO_ORIGIN}/launcher/ProjectZarn-launcher-0.3.0-setup.exe: connection reset by peer`,
          );
        }
        launcherProgress.emit({ phase: "verifying" });
        await sleep(500);
        launcherProgress.emit({ phase: "finalizing" });
        await sleep(400);
        launcherProgress.emit({ phase: "complete", version: NEXT_LAUNCHER });
        // The real launcher exits here and its installer takes over; the simulation stays put.
        return null;
      } finally {
        updating = false;
      }
    },
    async launchGame() {
      await sleep(700);
      if (launcherOffered) {
        throw launcherError("selfUpdate", "launcher update error: update the launcher before installing or playing");
      }
      if (updating) throw launcherError("updateInProgress", "another update is already running");
      if (gameRunning) throw launcherError("launch", "launch error: the game is already running");
      if (fails("launch") || installed === null || fails("exe")) {
        throw launcherError(
          "launch",
          `launch error: executable not found: ${config.client_path}\\${config.exe_name}. Install or update the game first, or fix exe_name in launcher.toml.`,
        );
      }
      gameRunning = true;
      const crash = fails("crash");
      setTimeout(
        () => {
          gameRunning = false;
          gameExited.emit({ code: crash ? -1073741819 : 0 });
        },
        crash ? 3000 : 15000,
      );
      return { pid: 4242 };
    },
    async openClientFolder() {
      await sleep(100);
      if (fails("folder") || installed === null) {
        throw launcherError("config", `configuration error: client folder does not exist yet: ${config.client_path}`);
      }
    },
    async submitFeedback(text) {
      await sleep(700);
      if (text.trim() === "") throw launcherError("config", "configuration error: feedback is empty");
      if (scenario.feedback === "fail") {
        throw launcherError(
          "network",
          `network error: POST ${STUDIO_ORIGIN}/api/feedback: server returned HTTP 503 Service Unavailable`,
        );
      }
    },
    async openUrl(url) {
      if (fails("website")) throw `opener.open_url: no handler for ${url}`;
      window.open(url, "_blank", "noopener,noreferrer");
    },
    async pickClientFolder() {
      await sleep(200);
      return "D:\\Games\\ProjectZarn\\Live";
    },
    onUpdateProgress: (h) => updateProgress.subscribe(h),
    onLauncherUpdateProgress: (h) => launcherProgress.subscribe(h),
    onGameExited: (h) => gameExited.subscribe(h),
    // A page in a plain browser never outlives a web process of its own.
    missedReplies: async () => [],
    takeReply: async (id) => {
      throw `no missed reply ${id}`;
    },
    window: {
      minimize: async () => console.info("window: minimize"),
      toggleMaximize: async () => console.info("window: toggle maximize"),
      close: async () => console.info("window: close"),
    },
  };
}
