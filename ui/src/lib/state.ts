import type {
  AppInfo,
  ErrorKind,
  GameExited,
  LauncherConfig,
  LauncherStatus,
  UpdateProgress,
} from "./types";

export type PagePhase =
  | "booting"
  | "checking"
  | "idle"
  | "updating"
  | "updating-launcher"
  | "launching"
  | "running";

export interface UiError {
  kind: ErrorKind | "unknown" | string;
  message: string;
}

export interface PageState {
  phase: PagePhase;
  info: AppInfo | null;
  config: LauncherConfig | null;
  status: LauncherStatus | null;
  progress: UpdateProgress | null;
  error: UiError | null;
  lastExit: GameExited | null;
}

export type PageAction =
  | { type: "booted"; info: AppInfo; config: LauncherConfig }
  | { type: "checking" }
  | { type: "status"; status: LauncherStatus; silent?: true }
  | { type: "config"; config: LauncherConfig }
  | { type: "update-started" }
  | { type: "launcher-update-started" }
  | { type: "progress"; progress: UpdateProgress }
  | { type: "launching" }
  | { type: "running" }
  | { type: "game-exited"; exit: GameExited }
  | { type: "failed"; error: UiError }
  | { type: "dismiss-error" };

export const initialPageState: PageState = {
  phase: "booting",
  info: null,
  config: null,
  status: null,
  progress: null,
  error: null,
  lastExit: null,
};

const BUSY_PHASES: readonly PagePhase[] = ["updating", "updating-launcher", "launching", "running"];

export function isBusy(phase: PagePhase): boolean {
  return BUSY_PHASES.includes(phase);
}

export function pageReducer(state: PageState, action: PageAction): PageState {
  switch (action.type) {
    case "booted":
      return { ...state, info: action.info, config: action.config };
    case "checking":
      return { ...state, phase: "checking", error: null };
    case "status":
      // A background re-check must not pull the page out of an update, a launch or a
      // running game; every other status reply settles the page in idle.
      return {
        ...state,
        status: action.status,
        phase: action.silent === true && isBusy(state.phase) ? state.phase : "idle",
      };
    case "config":
      return { ...state, config: action.config };
    case "update-started":
      return { ...state, phase: "updating", progress: null, error: null, lastExit: null };
    case "launcher-update-started":
      return { ...state, phase: "updating-launcher", progress: null, error: null, lastExit: null };
    case "progress":
      return { ...state, progress: action.progress };
    case "launching":
      return { ...state, phase: "launching", error: null, lastExit: null };
    case "running":
      return { ...state, phase: "running" };
    case "game-exited":
      return { ...state, phase: "idle", lastExit: action.exit };
    case "failed":
      return { ...state, phase: "idle", progress: null, error: action.error };
    case "dismiss-error":
      return { ...state, error: null, lastExit: null };
  }
}

/** Turns whatever a rejected call produced into the page's error value. */
export function toUiError(reason: unknown): UiError {
  if (
    typeof reason === "object" &&
    reason !== null &&
    "kind" in reason &&
    "message" in reason &&
    typeof (reason as { message: unknown }).message === "string"
  ) {
    const { kind, message } = reason as { kind: unknown; message: string };
    return { kind: kind as UiError["kind"], message };
  }
  if (reason instanceof Error) return { kind: "unknown", message: reason.message };
  return { kind: "unknown", message: String(reason) };
}
