import type { LauncherApi } from "./launcherApi";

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
