import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type RefObject } from "react";
import type { LauncherApi } from "../lib/launcherApi";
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

// Room left between a revealed notice and the edge it was brought to.
const REVEAL_MARGIN = 12;
// Room left between a focused control and the docked play panel: the panel's upward shadow
// darkens about 18 px above it, where a focus ring fell below 3:1 against what it covers.
const FOCUS_MARGIN = 24;

/**
 * Scrolls `area` just far enough that `element` is wholly visible between `ceiling`, a notice
 * pinned to the area's top edge (when it is stuck there), and `dock`, the play panel pinned to
 * its bottom edge. A pinned notice already shows at the top edge once the page is scrolled past
 * it, so only a notice that sits low (or under the dock) needs the scroll.
 */
function keepInView(
  area: HTMLElement | null,
  element: HTMLElement | null,
  dock: HTMLElement | null,
  { ceiling = null, margin = REVEAL_MARGIN }: { ceiling?: HTMLElement | null; margin?: number } = {},
) {
  if (!area || !element) return;
  const view = area.getBoundingClientRect();
  const box = element.getBoundingClientRect();
  const floor = Math.min(view.bottom, dock ? dock.getBoundingClientRect().top : view.bottom) - margin;
  const pinned = ceiling?.getBoundingClientRect();
  const top = pinned && pinned.top <= view.top + 1 ? Math.max(view.top, pinned.bottom) : view.top;
  if (box.bottom > floor) area.scrollTop += Math.min(box.bottom - floor, box.top - top);
  else if (box.top < top) area.scrollTop -= top - box.top + margin;
}

/**
 * The control the page offers next, for focus that has nowhere better to go: the main button,
 * or while that is locked because the launcher must update itself first, the update's button.
 */
function nextAction(area: HTMLElement | null, mainButton: HTMLButtonElement | null): HTMLElement | null {
  if (mainButton && !mainButton.disabled) return mainButton;
  return area?.querySelector<HTMLButtonElement>("section[aria-label='Launcher update required'] button:not(:disabled)") ?? null;
}

/**
 * Keeps the control that receives focus clear of the docked play panel and of a notice pinned
 * to the top. The browser scrolls a focused control only into the scrolling area, where they may
 * still cover it (at 900 × 640 the realm panel's buttons landed wholly under the dock).
 */
function useFocusUncovered(
  area: RefObject<HTMLElement | null>,
  dock: RefObject<HTMLElement | null>,
  notice: RefObject<HTMLElement | null>,
) {
  useEffect(() => {
    const el = area.current;
    if (!el) return;
    const reveal = (e: FocusEvent) => {
      const target = e.target;
      if (!(target instanceof HTMLElement) || dock.current?.contains(target) || notice.current?.contains(target)) return;
      keepInView(el, target, dock.current, { ceiling: notice.current, margin: FOCUS_MARGIN });
    };
    el.addEventListener("focusin", reveal);
    return () => el.removeEventListener("focusin", reveal);
  }, [area, dock, notice]);
}

/** Whether `area` can still scroll down, which is when the pinned play panel covers content. */
function useScrollsFurther(area: RefObject<HTMLElement | null>, content: RefObject<HTMLElement | null>) {
  const [further, setFurther] = useState(false);
  useEffect(() => {
    const el = area.current;
    if (!el) return;
    const measure = () => setFurther(el.scrollHeight - el.scrollTop - el.clientHeight > 1);
    measure();
    el.addEventListener("scroll", measure, { passive: true });
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    if (content.current) observer.observe(content.current);
    return () => {
      el.removeEventListener("scroll", measure);
      observer.disconnect();
    };
  }, [area, content]);
  return further;
}

// The width from which the page has two columns: the `wide` breakpoint of the style sheet.
const TWO_COLUMNS = "(min-width: 1024px)";

/**
 * Whether the page is laid out in two columns. Without `matchMedia` (a test's document) it
 * answers yes, the layout of the window's first size.
 */
function useTwoColumns() {
  return useSyncExternalStore(
    (changed) => {
      if (typeof window.matchMedia !== "function") return () => {};
      const query = window.matchMedia(TWO_COLUMNS);
      query.addEventListener("change", changed);
      return () => query.removeEventListener("change", changed);
    },
    () => typeof window.matchMedia !== "function" || window.matchMedia(TWO_COLUMNS).matches,
  );
}

export function LauncherPage({ createApi }: { createApi?: () => Promise<LauncherApi> }) {
  const { state, actions, windowControls } = useLauncher(createApi);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const { status, phase, config } = state;
  const manifest = status?.manifest ?? null;
  const showFeedback = !status?.launcherUpdate && phase !== "updating-launcher";
  const notice = noticeFor(state);

  const mainRef = useRef<HTMLElement>(null);
  const contentRef = useRef<HTMLDivElement>(null);
  const noticeRef = useRef<HTMLDivElement>(null);
  const dockRef = useRef<HTMLDivElement>(null);
  const settingsButtonRef = useRef<HTMLButtonElement>(null);
  const mainButtonRef = useRef<HTMLButtonElement>(null);
  const docked = useScrollsFurther(mainRef, contentRef);
  const twoColumns = useTwoColumns();
  useFocusUncovered(mainRef, dockRef, noticeRef);
  const launcherUpdate = (
    <LauncherUpdatePanel state={state} onUpdateLauncher={() => void actions.updateLauncher()} />
  );

  // A notice that answers the player's last action (a failure, a game that crashed) is brought
  // into view when it appears: the player may have pressed a button far below it.
  const answersAction = notice?.dismissible === true;
  useLayoutEffect(() => {
    if (answersAction) keepInView(mainRef.current, noticeRef.current, dockRef.current);
  }, [answersAction, state.error, state.lastExit]);

  return (
    <TooltipProvider>
      <div className="page-field relative flex h-full flex-col overflow-hidden">
        <WindowTitleBar controls={windowControls} onWebsite={() => void actions.openWebsite()} />
        <main ref={mainRef} className="relative z-[1] min-h-0 flex-1 overflow-y-auto">
          {/*
            From 1024 px the two columns are a grid. Below it they dissolve (display: contents)
            into one flex column, so that the play panel and a notice can stay pinned to the edges
            of the whole scrolling area rather than only of their own column.
          */}
          <div
            ref={contentRef}
            className="flex min-h-full flex-col p-5 wide:grid wide:grid-cols-[minmax(0,1.35fr)_minmax(340px,1fr)] wide:gap-5 wide:p-7"
          >
            <div className="contents wide:flex wide:min-w-0 wide:flex-col wide:gap-6 max-wide:[&>*+*]:mt-6">
              <BrandHeader channel={config?.channel ?? status?.channel ?? null} />
              <AnnouncementPanel announcement={manifest?.announcement} />
              <NoticeBanner
                ref={noticeRef}
                notice={notice}
                onDismiss={actions.dismissError}
                fallbackFocus={() => nextAction(mainRef.current, mainButtonRef.current)}
                className={answersAction ? "sticky top-0 z-10 shadow-[0_14px_28px_-12px_oklch(5%_0.03_262/0.95)]" : undefined}
              />
              <PatchNotesPanel manifest={manifest} loading={phase === "booting" || phase === "checking"} />
            </div>
            <div className="contents wide:flex wide:min-w-0 wide:flex-col wide:justify-end wide:gap-4 max-wide:[&>*+*]:mt-4 max-wide:[&>:first-child]:mt-5">
              {twoColumns && launcherUpdate}
              {showFeedback && (
                <FeedbackPanel disabled={FEEDBACK_LOCKED.includes(phase)} submitFeedback={actions.submitFeedback} />
              )}
              <RealmStatusPanel
                state={state}
                onRefresh={() => void actions.refresh()}
                onOpenFolder={() => void actions.openClientFolder()}
              />
              {/*
                The main button must never be scrolled away: the dock sticks to the bottom of the
                scrolling area and, while content passes under it, covers what lies behind it.
                In one column a required launcher update rides in the dock above the disabled
                main button: in the page's flow it sat below the patch notes, about 300 px under
                the bottom edge of a 900 × 640 window, and it is the only way forward. The dock
                is drawn over a pinned notice: scrolled back to the top, that notice's place in
                the flow can lie under a dock this tall, and the buttons must stay reachable
                (the notice is scrolled clear of the dock when it appears).
              */}
              <div
                ref={dockRef}
                data-docked={docked || undefined}
                className="play-dock sticky bottom-0 z-20 -mb-5 flex flex-col gap-4 pb-5 wide:-mb-7 wide:pb-7"
              >
                {!twoColumns && launcherUpdate}
                <PlayPanel
                  state={state}
                  onPlay={() => void actions.play()}
                  onUpdate={() => void actions.update()}
                  onOpenSettings={() => {
                    if (config) setSettingsOpen(true);
                  }}
                  settingsButtonRef={settingsButtonRef}
                  mainButtonRef={mainButtonRef}
                />
              </div>
            </div>
          </div>
        </main>
        <Footer info={state.info} />
        <div className="window-frame pointer-events-none absolute inset-0 z-30" aria-hidden="true" />
      </div>
      <SettingsDialog
        open={settingsOpen}
        onClose={() => setSettingsOpen(false)}
        config={config}
        info={state.info}
        saveConfig={actions.saveConfig}
        pickClientFolder={actions.pickClientFolder}
        returnFocusTo={settingsButtonRef}
      />
    </TooltipProvider>
  );
}
