import { CircleArrowUp, LoaderCircle, ShieldAlert } from "lucide-react";
import type { PageState } from "../lib/state";
import { ProgressReadout } from "./ProgressReadout";
import { Button } from "./ui/button";
import { ScrollArea } from "./ui/scroll-area";

const LOCKED_PHASES = ["updating", "launching", "running", "booting", "checking"];

export function LauncherUpdatePanel({ state, onUpdateLauncher }: { state: PageState; onUpdateLauncher: () => void }) {
  const { status, phase, info, progress } = state;
  const release = status?.launcherUpdate ?? null;
  if (!release && phase !== "updating-launcher") return null;
  const current = status?.launcherVersion ?? info?.launcherVersion ?? "…";
  const next = release?.version ?? (progress?.phase === "complete" ? progress.version : "…");
  return (
    <section
      aria-label="Launcher update required"
      className="panel border-ember/60 bg-[oklch(21%_0.05_60/0.55)] px-5 py-4 shadow-[0_0_32px_-8px_oklch(76%_0.15_62/0.55)]"
    >
      <div className="flex items-start gap-3">
        <ShieldAlert className="mt-0.5 size-5 shrink-0 text-ember" />
        <div className="min-w-0 flex-1">
          <h2 className="font-heading text-sm font-bold uppercase tracking-[0.18em] text-ember">Update required</h2>
          <p className="mt-1 text-sm text-foreground/90">A newer launcher is required before you can install or play.</p>
          <p className="mt-1 font-mono text-xs text-gold">
            {current} → {next}
          </p>
          {/*
            The notes are the studio's text, of any length, and in one column this panel rides in
            the dock: 3,600 characters of them made it 784 px tall at 900 × 640, taller than the
            window, so the heading and the button were never in view together. They scroll in an
            area of their own instead, which the keyboard reaches too. Its 80 px (three lines and
            the top of a fourth, which shows that there is more) keep the right column within the
            window at the first size, 1120 × 780; with 128 px it ran 40 px past the bottom edge.
          */}
          {release?.notes && (
            <ScrollArea className="mt-2 max-h-20 rounded-md border border-ember/25 bg-background/35">
              <p className="px-3 py-2 text-xs leading-relaxed text-muted-foreground">{release.notes}</p>
            </ScrollArea>
          )}
        </div>
      </div>
      {phase === "updating-launcher" ? (
        <ProgressReadout className="mt-3.5" progress={progress} flavour="launcher" label="Launcher update progress" />
      ) : (
        <>
          <p className="mt-3 text-xs leading-relaxed text-muted-foreground">
            The launcher closes, installs over itself, and reopens. Game files are not touched. This cannot be skipped.
          </p>
          <Button
            variant="ember"
            className="mt-3 w-full uppercase"
            disabled={LOCKED_PHASES.includes(phase)}
            onClick={onUpdateLauncher}
          >
            {phase === "checking" ? <LoaderCircle className="size-4 animate-spin" /> : <CircleArrowUp className="size-4" />}
            Update launcher
          </Button>
        </>
      )}
    </section>
  );
}
