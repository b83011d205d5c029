import { useState } from "react";
import type { LauncherApi } from "../lib/api";
import { noticeFor } from "../lib/rules";
import { useLauncher } from "../lib/useLauncher";
import { AnnouncementPanel } from "./AnnouncementPanel";
import { BrandHeader } from "./BrandHeader";
import { FeedbackPanel } from "./FeedbackPanel";
import { Footer } from "./Footer";
import { LauncherUpdatePanel } from "./LauncherUpdatePanel";
import { NoticeBanner } from "./NoticeBanner";
import { PatchNotesPanel } from "./PatchNotesPanel";
import { PlayPanel } from "./PlayPanel";
import { RealmStatusPanel } from "./RealmStatusPanel";
import { SettingsDialog } from "./SettingsDialog";
import { TooltipProvider } from "./ui/tooltip";
import { WindowTitleBar } from "./WindowTitleBar";

const FEEDBACK_LOCKED = ["updating", "updating-launcher", "launching", "running", "booting"];

export function LauncherPage({ createApi }: { createApi?: () => Promise<LauncherApi> }) {
  const { state, actions, windowControls } = useLauncher(createApi);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const { status, phase } = state;
  const manifest = status?.manifest ?? null;
  const showFeedback = !status?.launcherUpdate && phase !== "updating-launcher";

  return (
    <TooltipProvider>
      <div className="page-field relative flex h-full flex-col overflow-hidden">
        <WindowTitleBar controls={windowControls} onWebsite={() => void actions.openWebsite()} />
        <main className="relative z-[1] min-h-0 flex-1 overflow-y-auto">
          <div className="grid min-h-full grid-cols-1 gap-5 p-5 wide:grid-cols-[minmax(0,1.35fr)_minmax(340px,1fr)] wide:p-7">
            <div className="flex min-w-0 flex-col gap-6">
              <BrandHeader channel={state.config?.channel ?? status?.channel ?? null} />
              <AnnouncementPanel announcement={manifest?.announcement} />
              <NoticeBanner notice={noticeFor(state)} onDismiss={actions.dismissError} />
              <PatchNotesPanel manifest={manifest} loading={phase === "booting" || phase === "checking"} />
            </div>
            <div className="flex min-w-0 flex-col justify-end gap-4">
              <LauncherUpdatePanel state={state} onUpdateLauncher={() => void actions.updateLauncher()} />
              {showFeedback && (
                <FeedbackPanel disabled={FEEDBACK_LOCKED.includes(phase)} submitFeedback={actions.submitFeedback} />
              )}
              <RealmStatusPanel
                state={state}
                onRefresh={() => void actions.refresh()}
                onOpenFolder={() => void actions.openClientFolder()}
              />
              <PlayPanel
                state={state}
                onPlay={() => void actions.play()}
                onUpdate={() => void actions.update()}
                onOpenSettings={() => setSettingsOpen(true)}
              />
            </div>
          </div>
        </main>
        <Footer info={state.info} />
        <div className="window-frame pointer-events-none absolute inset-0 z-30" aria-hidden="true" />
      </div>
      <SettingsDialog
        open={settingsOpen}
        onClose={() => setSettingsOpen(false)}
        config={state.config}
        info={state.info}
        saveConfig={actions.saveConfig}
        pickClientFolder={actions.pickClientFolder}
      />
    </TooltipProvider>
  );
}
