// The JSON shapes the back end sends and accepts. Member names are the wire names.

export type Channel = "release" | "beta" | "dev";
export type ServerStatus = "online" | "offline" | "maintenance";

export type ErrorKind =
  | "config"
  | "io"
  | "network"
  | "manifest"
  | "checksum"
  | "archive"
  | "launch"
  | "selfUpdate"
  | "updateInProgress";

/** A failure as the back end replies it. */
export interface LauncherErrorJson {
  kind: ErrorKind | string;
  message: string;
}

/** `launcher.toml` in its JSON form; snake_case keys as in the file. */
export interface LauncherConfig {
  client_path: string;
  exe_name: string;
  manifest_url: string;
  channel: Channel | string;
  launch_args: string[];
  github_token?: string | null;
  poll_feedback_url?: string | null;
}

export interface AppInfo {
  launcherVersion: string;
  configPath: string;
  configEnvVar: string;
  tokenEnvVar: string;
  tokenFromEnv: boolean;
  platform: string;
}

export interface Announcement {
  title?: string;
  body: string[];
}

export interface LauncherRelease {
  version: string;
  downloadUrl: string;
  sha256: string;
  notes?: string;
}

export interface Manifest {
  version: string;
  downloadUrl: string;
  sha256: string;
  changelog: string[];
  serverStatus: ServerStatus | string;
  notes?: string;
  announcement?: Announcement;
  launcher?: LauncherRelease;
  pollFeedbackUrl?: string;
}

/** The `version.json` record of the client folder. */
export interface InstalledBuild {
  version: string;
  channel?: Channel | string;
  sha256?: string;
  installedAt?: string;
}

/** The reply of `get_status`. */
export interface LauncherStatus {
  channel: Channel | string;
  clientDir: string;
  exePresent: boolean;
  installed: InstalledBuild | null;
  manifest: Manifest | null;
  manifestUrl: string;
  manifestError: string | null;
  installedError: string | null;
  updateAvailable: boolean;
  launcherVersion: string;
  launcherUpdate: LauncherRelease | null;
  /** The game started by `launch_game` still runs (a page loaded again did not see the launch). */
  gameRunning: boolean;
}

/**
 * A command that an earlier page of the window sent and did not live to see answered (its web
 * process died); `takeReply` gives its answer.
 */
export interface MissedReply {
  id: number;
  command: string;
}

/** The payload of "update-progress" and "launcher-update-progress". */
export type UpdateProgress =
  | { phase: "downloading"; received: number; total?: number }
  | { phase: "verifying" }
  | { phase: "extracting" }
  | { phase: "finalizing" }
  | { phase: "complete"; version: string };

/** The payload of "game-exited": the exit code, or null when it could not be read. */
export interface GameExited {
  code: number | null;
}

export interface LaunchResult {
  pid: number;
}
