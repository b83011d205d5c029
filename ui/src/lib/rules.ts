import type { PageState } from "./state";

export interface Notice {
  tone: "error" | "warning" | "info";
  title: string;
  detail: string | null;
  dismissible: boolean;
}

const ERROR_TITLES: Record<string, string> = {
  network: "Network problem",
  checksum: "Download failed verification",
  archive: "Could not extract the build",
  io: "File system error",
  config: "Configuration problem",
  manifest: "Manifest problem",
  launch: "Could not launch the game",
  selfUpdate: "Launcher update failed",
  updateInProgress: "Update already running",
};

export function errorTitle(kind: string): string {
  return Object.hasOwn(ERROR_TITLES, kind) ? ERROR_TITLES[kind] : "Something went wrong";
}

export type BadgeTone = "gold" | "amber" | "ember";

export function channelBadge(channel: string | null | undefined): { text: string; tone: BadgeTone } | null {
  switch (channel) {
    case "release":
      return { text: "Release", tone: "gold" };
    case "beta":
      return { text: "Beta realm", tone: "amber" };
    case "dev":
      return { text: "Dev build", tone: "ember" };
    default:
      return null;
  }
}

/** The one notice the page shows above the patch notes, or null. */
export function noticeFor(state: PageState): Notice | null {
  const { error, lastExit, status, phase } = state;
  if (error) {
    return { tone: "error", title: errorTitle(error.kind), detail: error.message, dismissible: true };
  }
  if (lastExit && lastExit.code !== null && lastExit.code !== 0) {
    return {
      tone: "warning",
      title: `The game exited with code ${lastExit.code}`,
      detail: "Check the Player.log in the client folder if this keeps happening.",
      dismissible: true,
    };
  }
  if (!status || phase === "booting") return null;
  if (status.manifestError) {
    return {
      tone: "warning",
      title: status.installed
        ? "Offline mode — playing the last installed build"
        : "Offline — the manifest could not be reached",
      detail: status.manifestError,
      dismissible: false,
    };
  }
  if (status.installedError) {
    return {
      tone: "warning",
      title: "This install looks incomplete",
      detail: `${status.installedError}. version.json is present but unreadable — reinstalling will rewrite it.`,
      dismissible: false,
    };
  }
  const realm = status.manifest?.serverStatus;
  if (realm === "maintenance") {
    return {
      tone: "info",
      title: "The realms are under maintenance",
      detail: "Play unlocks when the servers return. You can still download the update.",
      dismissible: false,
    };
  }
  if (realm === "offline") {
    return {
      tone: "warning",
      title: "The realms are offline",
      detail: "You can still start the client, but logging in will fail until the servers return.",
      dismissible: false,
    };
  }
  return null;
}

export type PlayIcon = "spinner" | "play" | "download";

export interface PlayButtonModel {
  label: string;
  icon: PlayIcon;
  disabled: boolean;
  ember: boolean;
  hint: string | null;
  /** What the button runs when it is enabled. */
  action: "play" | "update" | null;
}

const off = (label: string, icon: PlayIcon, hint: string | null, ember = false): PlayButtonModel => ({
  label,
  icon,
  disabled: true,
  ember,
  hint,
  action: null,
});

/**
 * The main button: what it says, whether it can be pressed, and what it does. During an explicit
 * check the button keeps the face of the last status but cannot be pressed: that status is about
 * to be replaced (after an update it still offers the update that just finished), so a press
 * would act on what the launcher no longer believes.
 */
export function playButtonModel(state: PageState): PlayButtonModel {
  const model = modelForStatus(state);
  return state.phase === "checking" && !model.disabled ? { ...model, disabled: true } : model;
}

function modelForStatus(state: PageState): PlayButtonModel {
  const { phase, status } = state;
  if (phase === "booting" || (phase === "checking" && !status)) {
    return off("Checking", "spinner", "Reading version.json and fetching the manifest…");
  }
  if (phase === "updating") return off("Updating", "spinner", null, true);
  if (phase === "updating-launcher") {
    return off("Play", "play", "The launcher is updating itself and will reopen in a moment.");
  }
  if (phase === "launching") return off("Launching", "spinner", "Starting the game client…");
  if (phase === "running") {
    return off("Running", "play", "Project Zarn is running. The launcher will unlock when it closes.");
  }
  if (!status) return off("Play", "play", null);

  const installed = status.installed;
  const manifest = status.manifest;
  if (status.launcherUpdate) {
    const label = !installed ? "Install" : status.updateAvailable ? "Update" : "Play";
    return off(
      label,
      label === "Play" ? "play" : "download",
      "Update the launcher first — a newer version is required.",
    );
  }
  if (status.updateAvailable) {
    return {
      label: installed ? "Update" : "Install",
      icon: "download",
      disabled: false,
      ember: true,
      hint: installed
        ? `${installed.version} → ${manifest?.version ?? ""}`
        : `Download ${manifest?.version ?? "the latest build"} into the client folder.`,
      action: "update",
    };
  }
  if (installed && status.exePresent && manifest?.serverStatus === "maintenance") {
    return off("Play", "play", "The realms are under maintenance. Play unlocks when they return.");
  }
  if (installed && status.exePresent) {
    return {
      label: "Play",
      icon: "play",
      disabled: false,
      ember: false,
      hint: manifest ? null : "Offline — launching the last installed build.",
      action: "play",
    };
  }
  if (installed) {
    return off(
      "Play",
      "play",
      "The game executable is missing from the client folder. Check exe_name in Settings.",
    );
  }
  return off("Install", "download", "No build installed and the manifest is unreachable. Connect and try again.", true);
}

/** Whether the page offers to start the installed build while an update waits. */
export function canPlayWithoutUpdating(state: PageState): boolean {
  const s = state.status;
  return (
    state.phase === "idle" &&
    s !== null &&
    s.updateAvailable &&
    s.launcherUpdate === null &&
    s.installed !== null &&
    s.exePresent &&
    s.manifest?.serverStatus !== "maintenance"
  );
}
