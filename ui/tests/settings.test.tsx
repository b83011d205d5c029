import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { SettingsDialog } from "../src/components/SettingsDialog";
import { configToSave, draftFrom, draftInvalid } from "../src/lib/settings";
import type { AppInfo, LauncherConfig } from "../src/lib/types";
import { deferred } from "./fake-api";
import { config, info } from "./fixtures";

describe("settings working copy", () => {
  it.each<[string, Partial<LauncherConfig>, boolean]>([
    ["the loaded configuration", {}, false],
    ["an empty client folder", { client_path: "" }, true],
    ["a client folder of blanks", { client_path: " \t" }, true],
    ["an executable of blanks", { exe_name: "  " }, true],
    ["an executable with a slash", { exe_name: "bin/game.exe" }, true],
    ["an executable with a backslash", { exe_name: "bin\\game.exe" }, true],
    ["an executable with blanks around it", { exe_name: " game.exe " }, false],
    ["an empty manifest URL", { manifest_url: " " }, true],
    ["a manifest URL that is no URL", { manifest_url: "not a url" }, false],
  ])("%s is invalid: %s", (_name, over, invalid) => {
    expect(draftInvalid(draftFrom(config(over)))).toBe(invalid);
  });

  it("saves trimmed texts, a clean argument list and a null for an empty token", () => {
    const draft = draftFrom(config({ poll_feedback_url: "https://fb.test/x", channel: "beta" }));
    draft.config.client_path = "  D:\\Games\\Zarn  ";
    draft.config.exe_name = " Zarn.exe ";
    draft.config.manifest_url = " file:///m.json ";
    draft.config.github_token = "   ";
    draft.launchArgs = "  -screen-fullscreen   0\t-logFile  player.log ";
    expect(configToSave(draft)).toEqual({
      client_path: "D:\\Games\\Zarn",
      exe_name: "Zarn.exe",
      manifest_url: "file:///m.json",
      channel: "beta",
      launch_args: ["-screen-fullscreen", "0", "-logFile", "player.log"],
      github_token: null,
      poll_feedback_url: "https://fb.test/x",
    });
    draft.launchArgs = "";
    draft.config.github_token = " ghp_x ";
    expect(configToSave(draft)).toMatchObject({ launch_args: [], github_token: "ghp_x" });
  });

  it("starts with the token shown as empty when there is none, and the arguments joined", () => {
    expect(draftFrom(config({ github_token: null }))).toMatchObject({ config: { github_token: "" }, launchArgs: "-a b" });
    expect(draftFrom(config({ github_token: "tok" })).config.github_token).toBe("tok");
  });
});

function Harness({
  cfg = config(),
  appInfo = info,
  saveConfig = vi.fn(async () => undefined),
  pickClientFolder = vi.fn(async () => null),
}: {
  cfg?: LauncherConfig | null;
  appInfo?: AppInfo | null;
  saveConfig?: (c: LauncherConfig) => Promise<void>;
  pickClientFolder?: (current: string) => Promise<string | null>;
}) {
  const [open, setOpen] = useState(true);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        reopen
      </button>
      <SettingsDialog
        open={open}
        onClose={() => setOpen(false)}
        config={cfg}
        info={appInfo}
        saveConfig={saveConfig}
        pickClientFolder={pickClientFolder}
      />
    </>
  );
}

const saveButton = () => screen.getByRole("button", { name: "Save and re-check" });

describe("SettingsDialog", () => {
  it("shows the configuration, with the token hidden and the config path", () => {
    render(<Harness cfg={config({ github_token: "secret-token" })} />);
    expect(screen.getByRole("dialog", { name: "Launcher settings" })).toBeInTheDocument();
    expect(screen.getByText("/cfg/launcher.toml")).toBeInTheDocument();
    expect(screen.getByLabelText("Client folder")).toHaveValue("ProjectZarn");
    expect(screen.getByLabelText("Launch arguments")).toHaveValue("-a b");
    const token = screen.getByLabelText(/GitHub token/);
    expect(token).toHaveAttribute("type", "password");
    expect(token).toHaveValue("secret-token");
    expect(token).toHaveAttribute("placeholder", "github_pat_…");
    expect(screen.getByLabelText("Executable")).toHaveAttribute("spellcheck", "false");
    expect(screen.getByLabelText("Manifest URL")).toHaveAttribute("placeholder", "https://play.projectzarn.example/{channel}/manifest.json");
    expect(screen.getByRole("combobox", { name: "Channel" })).toHaveTextContent("Release — stable builds for everyone");
  });

  it("names the environment token and falls back to launcher.toml before the info is known", () => {
    const { unmount } = render(<Harness appInfo={{ ...info, tokenFromEnv: true }} />);
    expect(screen.getByLabelText(/GitHub token/)).toHaveAttribute("placeholder", "Using ZARN_GITHUB_TOKEN from the environment");
    unmount();
    render(<Harness appInfo={null} />);
    expect(screen.getByText("launcher.toml")).toBeInTheDocument();
  });

  it("shows nothing before a configuration is loaded", () => {
    render(<Harness cfg={null} />);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each(["bin/game.exe", "bin\\game.exe"])("marks %s invalid, says why in the field's description, and disables saving", async (typed) => {
    const user = userEvent.setup();
    render(<Harness />);
    const exe = screen.getByLabelText("Executable");
    expect(exe).toHaveAccessibleDescription("");
    await user.clear(exe);
    await user.type(exe, typed);
    expect(exe).toHaveAttribute("aria-invalid", "true");
    expect(exe).toHaveAccessibleDescription(
      "Enter the file name only, without \\ or /: the game is started from the client folder.",
    );
    expect(saveButton()).toBeDisabled();
    await user.clear(exe);
    await user.type(exe, "game.exe");
    expect(exe).not.toHaveAttribute("aria-invalid");
    expect(exe).toHaveAccessibleDescription("");
    expect(saveButton()).toBeEnabled();
  });

  it("saves the cleaned configuration with Enter and closes", async () => {
    const user = userEvent.setup();
    const saveConfig = vi.fn(async () => undefined);
    render(<Harness saveConfig={saveConfig} />);
    const args = screen.getByLabelText("Launch arguments");
    await user.clear(args);
    await user.type(args, "  -x   1 {Enter}");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(saveConfig).toHaveBeenCalledWith({ ...config(), launch_args: ["-x", "1"], github_token: null });
  });

  it("keeps the dialog open with the back end's message when the save is refused", async () => {
    const user = userEvent.setup();
    const reply = deferred<void>();
    render(<Harness saveConfig={() => reply.promise} />);
    await user.type(screen.getByLabelText("Executable"), "2");
    await user.click(saveButton());
    expect(saveButton()).toBeDisabled();
    expect(screen.getByRole("button", { name: "Cancel" })).toBeDisabled();
    reply.reject({ kind: "updateInProgress", message: "another update is already running" });
    expect(await screen.findByRole("alert")).toHaveTextContent("another update is already running");
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    expect(screen.getByLabelText("Executable")).toHaveValue("ProjectZarn.exe2");
    expect(saveButton()).toBeEnabled();
  });

  it.each([
    ["Escape", async (user: ReturnType<typeof userEvent.setup>) => user.keyboard("{Escape}")],
    ["Cancel", async (user: ReturnType<typeof userEvent.setup>) => user.click(screen.getByRole("button", { name: "Cancel" }))],
    ["the close button", async (user: ReturnType<typeof userEvent.setup>) => user.click(screen.getByRole("button", { name: "Close" }))],
  ])("closing with %s drops the working copy", async (_name, close) => {
    const user = userEvent.setup();
    render(<Harness />);
    await user.type(screen.getByLabelText("Client folder"), "-edited");
    await close(user);
    expect(screen.queryByRole("dialog")).toBeNull();
    await user.click(screen.getByRole("button", { name: "reopen" }));
    expect(screen.getByLabelText("Client folder")).toHaveValue("ProjectZarn");
  });

  it("Browse asks with the current text and takes a chosen folder; a cancel changes nothing", async () => {
    const user = userEvent.setup();
    const answers = ["/games/zarn", null];
    const pickClientFolder = vi.fn(async () => answers.shift() ?? null);
    render(<Harness pickClientFolder={pickClientFolder} />);
    await user.click(screen.getByRole("button", { name: "Browse for folder" }));
    expect(pickClientFolder).toHaveBeenLastCalledWith("ProjectZarn");
    await waitFor(() => expect(screen.getByLabelText("Client folder")).toHaveValue("/games/zarn"));
    await user.click(screen.getByRole("button", { name: "Browse for folder" }));
    expect(pickClientFolder).toHaveBeenLastCalledWith("/games/zarn");
    await Promise.resolve();
    expect(screen.getByLabelText("Client folder")).toHaveValue("/games/zarn");
  });
});
