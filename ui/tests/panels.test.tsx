import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { AnnouncementPanel } from "../src/components/AnnouncementPanel";
import { LauncherPage } from "../src/components/LauncherPage";
import { LauncherUpdatePanel } from "../src/components/LauncherUpdatePanel";
import { PatchNotesPanel } from "../src/components/PatchNotesPanel";
import { PlayPanel } from "../src/components/PlayPanel";
import { RealmStatusPanel } from "../src/components/RealmStatusPanel";
import { TooltipProvider } from "../src/components/ui/tooltip";
import type { PageState } from "../src/lib/state";
import type { LauncherConfig, LauncherStatus } from "../src/lib/types";
import { deferred, fakeApi } from "./fake-api";
import { config, info, manifest, page, status } from "./fixtures";

const noop = () => {};
const release = { version: "0.3.0", downloadUrl: "x-setup.exe", sha256: "c".repeat(64), notes: "Faster patching." };

function realm(state: PageState) {
  render(
    <TooltipProvider>
      <RealmStatusPanel state={state} onRefresh={noop} onOpenFolder={noop} />
    </TooltipProvider>,
  );
  const panel = screen.getByRole("region", { name: "Realm status" });
  const row = (name: string) => within(panel).getByText(name).parentElement!.textContent!.slice(name.length);
  return { panel, row };
}

describe("RealmStatusPanel", () => {
  it.each<[string, PageState, Record<string, string>]>([
    ["before the first status", page({ phase: "booting", status: null }),
      { Servers: "Checking…", Installed: "—", Latest: "Checking…", Client: "—" }],
    ["after a failed check", page({ status: null }), { Servers: "Unknown (offline)", Installed: "—", Latest: "Unavailable" }],
    ["an update waiting", page(), { Servers: "Realms online", Installed: "1.4.2", Latest: "1.5.0Update" }],
    ["up to date in maintenance",
      page({ status: status({ updateAvailable: false, manifest: manifest({ serverStatus: "maintenance" }) }) }),
      { Servers: "Under maintenance", Latest: "1.5.0Up to date" }],
    ["nothing installed", page({ status: status({ installed: null }) }), { Installed: "Not installed", Latest: "1.5.0Update" }],
    ["an unreadable version.json", page({ status: status({ installed: null, installedError: "manifest error: x" }) }),
      { Installed: "version.json unreadable" }],
  ])("%s", (_name, state, rows) => {
    const { row } = realm(state);
    for (const [name, text] of Object.entries(rows)) expect(row(name), name).toBe(text);
  });

  it("locks the re-check while busy and shortens the client folder", () => {
    const long = "C:\\Program Files (x86)\\Orvane Kesslet\\Project Zarn\\Client\\Builds\\Release";
    const { panel } = realm(page({ phase: "running", status: status({ clientDir: long }) }));
    expect(within(panel).getByRole("button", { name: "Check for updates" })).toBeDisabled();
    expect(within(panel).getByRole("button", { name: "Open client folder" })).toBeEnabled();
    expect(within(panel).getByText("C:\\…\\Project Zarn\\Client\\Builds\\Release")).toBeInTheDocument();
  });
});

describe("LauncherUpdatePanel", () => {
  it.each<[string, PageState, string | null]>([
    ["no launcher update", page(), null],
    ["offered", page({ status: status({ launcherUpdate: release }) }), "0.2.4 → 0.3.0"],
    ["updating, versions from info and the complete event",
      page({ phase: "updating-launcher", status: null, info: { ...info, launcherVersion: "0.2.3" },
        progress: { phase: "complete", version: "0.3.1" } }), "0.2.3 → 0.3.1"],
    ["updating with nothing known", page({ phase: "updating-launcher", status: null }), "… → …"],
  ])("%s", (_name, state, versions) => {
    render(<LauncherUpdatePanel state={state} onUpdateLauncher={noop} />);
    const panel = screen.queryByRole("region", { name: "Launcher update required" });
    if (versions === null) {
      expect(panel).toBeNull();
      return;
    }
    expect(within(panel!).getByText(versions)).toBeInTheDocument();
  });

  it.each([
    ["idle", true],
    ["checking", false],
    ["booting", false],
    ["running", false],
  ] as const)("the button in phase %s is enabled: %s", (phase, enabled) => {
    render(<LauncherUpdatePanel state={page({ phase, status: status({ launcherUpdate: release }) })} onUpdateLauncher={noop} />);
    expect(screen.getByRole("button", { name: "Update launcher" }).hasAttribute("disabled")).toBe(!enabled);
  });

  it("gives the notes an area of their own that Tab reaches before the button", async () => {
    const notes = "A long story of the new launcher. ".repeat(110);
    render(<LauncherUpdatePanel state={page({ status: status({ launcherUpdate: { ...release, notes } }) })} onUpdateLauncher={noop} />);
    const user = userEvent.setup();
    await user.tab();
    expect(document.activeElement).toHaveAttribute("data-radix-scroll-area-viewport");
    expect(document.activeElement).toHaveTextContent(notes.trim());
    await user.tab();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Update launcher" }));
  });

  it("shows the launcher's progress with an empty bar while the size is unknown", () => {
    render(
      <LauncherUpdatePanel
        state={page({ phase: "updating-launcher", status: status({ launcherUpdate: release }), progress: { phase: "downloading", received: 2048 } })}
        onUpdateLauncher={noop}
      />,
    );
    expect(screen.getByText("Downloading 2.00 KB")).toBeInTheDocument();
    expect(screen.queryByText(/%$/)).toBeNull();
    expect(screen.queryByRole("button", { name: "Update launcher" })).toBeNull();
  });
});

describe("patch notes and announcement", () => {
  it("shows placeholders while loading, the offline text without a manifest, and the list with notes", () => {
    const { container, rerender } = render(<PatchNotesPanel manifest={null} loading />);
    expect(container.querySelectorAll(".animate-pulse-soft")).toHaveLength(4);
    rerender(<PatchNotesPanel manifest={null} loading={false} />);
    expect(screen.getByText("Patch notes unavailable while the launcher cannot reach the manifest.")).toBeInTheDocument();
    rerender(<PatchNotesPanel manifest={manifest({ notes: "Queue ahead.", changelog: ["a", "b"] })} loading />);
    expect(screen.getByText("Patch 1.5.0")).toBeInTheDocument();
    expect(screen.getByText("Queue ahead.")).toBeInTheDocument();
    expect(screen.getAllByRole("listitem").map((li) => li.textContent)).toEqual(["a", "b"]);
  });

  it("shows an announcement only when it has something to say", () => {
    const { rerender } = render(<AnnouncementPanel announcement={{ body: [] }} />);
    expect(screen.queryByRole("region")).toBeNull();
    rerender(<AnnouncementPanel announcement={{ body: ["One.", "Two."] }} />);
    const panel = screen.getByRole("region", { name: "Announcement from the studio" });
    expect(within(panel).getAllByText(/One\.|Two\./)).toHaveLength(2);
    expect(within(panel).queryByRole("heading")).toBeNull();
  });
});

describe("progress announcement", () => {
  const MB = 1024 * 1024;
  // 90 % of the bar is the download, so 8.71 MB of 16.0 MB shows as 49 %.
  const halfway = { phase: "downloading", received: Math.round((49 / 90) * 16 * MB), total: 16 * MB } as const;
  const client = (progress: PageState["progress"]) => {
    render(
      <TooltipProvider>
        <PlayPanel state={page({ phase: "updating", progress })} onPlay={noop} onUpdate={noop} onOpenSettings={noop} />
      </TooltipProvider>,
    );
  };
  const launcher = (progress: PageState["progress"]) => {
    render(<LauncherUpdatePanel state={page({ phase: "updating-launcher", status: null, progress })} onUpdateLauncher={noop} />);
  };

  it.each([
    ["the game update", client, halfway, "Downloading 8.71 MB of 16.0 MB", "49%"],
    ["the launcher update", launcher, halfway, "Downloading 8.71 MB of 16.0 MB", "49%"],
    ["the game update, size unknown", client, { phase: "downloading", received: 2048 } as const, "Downloading 2.00 KB", null],
    ["the launcher update, verifying", launcher, { phase: "verifying" } as const, "Verifying installer integrity", "92%"],
  ])("of %s parts the label from the percentage without changing what is shown", (_name, show, progress, label, percent) => {
    show(progress);
    const region = screen.getByRole("progressbar").parentElement!;
    expect(region).toHaveAttribute("aria-live", "polite");
    expect(region.textContent).toBe(percent === null ? label : `${label}, ${percent}`);
    expect(screen.getByText(label)).toBeVisible();
    if (percent !== null) {
      expect(screen.getByText(percent)).toBeInTheDocument();
      // The comma is for screen readers only.
      expect(screen.getByText(",").className).toBe("sr-only");
    }
  });
});

describe("LauncherPage", () => {
  it("leaves the feedback form out while a launcher update is required", async () => {
    const { api } = fakeApi({ getStatus: async () => status({ launcherUpdate: release }) });
    render(<LauncherPage createApi={async () => api} />);
    expect(await screen.findByText("Update required")).toBeInTheDocument();
    expect(screen.queryByRole("region", { name: "Player feedback" })).toBeNull();
    expect(screen.getByText("launcher 0.2.4 · linux")).toBeInTheDocument();
  });

  it("offers the feedback form once the page has booted, and shows … before the info", async () => {
    const { api } = fakeApi();
    render(<LauncherPage createApi={async () => api} />);
    expect(screen.getByText("launcher …")).toBeInTheDocument();
    expect(screen.getByLabelText("What would you like to see changed/added/improved upon?")).toBeDisabled();
    expect(await screen.findByText("Play without updating")).toBeInTheDocument();
    expect(screen.getByLabelText("What would you like to see changed/added/improved upon?")).toBeEnabled();
    expect(screen.getByRole("button", { name: "Launcher settings" })).toBeEnabled();
  });

  it("keeps the settings button disabled until the configuration is there, then returns focus to it", async () => {
    const user = userEvent.setup();
    const loaded = deferred<LauncherConfig>();
    const { api } = fakeApi({ getConfig: () => loaded.promise });
    render(<LauncherPage createApi={async () => api} />);
    const settings = screen.getByRole("button", { name: "Launcher settings" });
    expect(settings).toBeDisabled();
    loaded.resolve(config());
    await waitFor(() => expect(settings).toBeEnabled());
    for (const close of [
      () => user.keyboard("{Escape}"),
      () => user.click(screen.getByRole("button", { name: "Cancel" })),
    ]) {
      await user.click(settings);
      expect(await screen.findByRole("dialog", { name: "Launcher settings" })).toBeInTheDocument();
      await close();
      await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
      expect(settings).toHaveFocus();
    }
  });

  it("after an update the main button stays locked until the check that follows has answered", async () => {
    const user = userEvent.setup();
    const afterUpdate = deferred<LauncherStatus>();
    const { api } = fakeApi();
    vi.mocked(api.getStatus).mockResolvedValueOnce(status()).mockReturnValueOnce(afterUpdate.promise);
    render(<LauncherPage createApi={async () => api} />);
    await user.click(await screen.findByRole("button", { name: "Update" }));
    // The update is done and the re-check runs: the button still says what the old status said,
    // but a press would start the update that just finished.
    await waitFor(() => expect(api.getStatus).toHaveBeenCalledTimes(2));
    expect(screen.getByRole("button", { name: "Update" })).toBeDisabled();
    afterUpdate.resolve(status({ installed: { version: "1.5.0" }, updateAvailable: false }));
    expect(await screen.findByRole("button", { name: "Play" })).toBeEnabled();
  });
});
