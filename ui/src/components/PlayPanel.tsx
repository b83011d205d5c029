import { Download, LoaderCircle, Play, Settings } from "lucide-react";
import type { Ref } from "react";
import { cn } from "../lib/cn";
import { canPlayWithoutUpdating, playButtonModel, type PlayIcon } from "../lib/rules";
import type { PageState } from "../lib/state";
import { ProgressReadout } from "./ProgressReadout";
import { Button } from "./ui/button";
import { Tooltip } from "./ui/tooltip";

function MainIcon({ icon }: { icon: PlayIcon }) {
  if (icon === "spinner") return <LoaderCircle className="size-5 animate-spin" />;
  if (icon === "download") return <Download className="size-5" />;
  return <Play className="size-5 fill-current" />;
}

export function PlayPanel({
  state,
  onPlay,
  onUpdate,
  onOpenSettings,
  settingsButtonRef,
  mainButtonRef,
}: {
  state: PageState;
  onPlay: () => void;
  onUpdate: () => void;
  onOpenSettings: () => void;
  settingsButtonRef?: Ref<HTMLButtonElement>;
  mainButtonRef?: Ref<HTMLButtonElement>;
}) {
  const model = playButtonModel(state);
  const run = model.action === "update" ? onUpdate : model.action === "play" ? onPlay : undefined;
  // The dialog edits the loaded configuration, so the button waits for it instead of opening
  // an empty dialog (or one that appears later by itself).
  const settingsLocked = state.phase === "updating" || state.phase === "updating-launcher" || state.config === null;
  return (
    <section aria-label="Play" className="panel px-5 py-4">
      <div className="flex items-stretch gap-3">
        <button
          ref={mainButtonRef}
          type="button"
          disabled={model.disabled}
          onClick={model.disabled ? undefined : run}
          className={cn(
            "flex h-14 flex-1 items-center justify-center gap-3 rounded-md font-heading text-lg font-bold uppercase tracking-[0.22em] transition-[filter,opacity] cursor-pointer focus-visible:outline-2 focus-visible:outline-parchment",
            model.ember ? "btn-ember" : "btn-blue",
            model.disabled && "cursor-not-allowed opacity-55 saturate-[0.35]",
          )}
        >
          <MainIcon icon={model.icon} />
          {model.label}
        </button>
        <Tooltip content="Client path, manifest URL, channel">
          <Button
            variant="outline"
            ref={settingsButtonRef}
            aria-label="Launcher settings"
            disabled={settingsLocked}
            onClick={onOpenSettings}
            className="h-14 w-14 border-gold-dim/35 bg-[oklch(16%_0.045_262/0.8)] text-gold-dim hover:text-gold"
          >
            <Settings className="size-5" />
          </Button>
        </Tooltip>
      </div>
      {state.phase === "updating" ? (
        <ProgressReadout className="mt-3" progress={state.progress} flavour="client" label="Update progress" />
      ) : (
        (model.hint || canPlayWithoutUpdating(state)) && (
          <div className="mt-2.5 flex min-h-5 items-center justify-between gap-3 text-xs">
            <span className="text-muted-foreground">{model.hint}</span>
            {canPlayWithoutUpdating(state) && (
              <button
                type="button"
                onClick={onPlay}
                className="shrink-0 text-gold-dim underline-offset-4 hover:text-gold hover:underline cursor-pointer"
              >
                Play without updating
              </button>
            )}
          </div>
        )
      )}
    </section>
  );
}
