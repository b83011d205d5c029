import type { LauncherConfig } from "./types";

/** What the settings dialog edits: the configuration plus the launch arguments as one text. */
export interface SettingsDraft {
  config: LauncherConfig & { github_token: string };
  launchArgs: string;
}

export function draftFrom(config: LauncherConfig): SettingsDraft {
  return {
    config: { ...config, launch_args: [...config.launch_args], github_token: config.github_token ?? "" },
    launchArgs: config.launch_args.join(" "),
  };
}

export function exeNameHasFolder(exeName: string): boolean {
  return exeName.includes("\\") || exeName.includes("/");
}

/** The page checks only what makes saving pointless; the back end validates the rest. */
export function draftInvalid({ config }: SettingsDraft): boolean {
  return (
    config.client_path.trim() === "" ||
    config.exe_name.trim() === "" ||
    exeNameHasFolder(config.exe_name) ||
    config.manifest_url.trim() === ""
  );
}

/** The configuration to send to the back end. */
export function configToSave({ config, launchArgs }: SettingsDraft): LauncherConfig {
  const token = config.github_token.trim();
  return {
    ...config,
    client_path: config.client_path.trim(),
    exe_name: config.exe_name.trim(),
    manifest_url: config.manifest_url.trim(),
    launch_args: launchArgs
      .split(/\s+/)
      .map((a) => a.trim())
      .filter((a) => a !== ""),
    github_token: token === "" ? null : token,
  };
}
