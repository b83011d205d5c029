import { FolderOpen, RefreshCw } from "lucide-react";
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { cn } from "../lib/cn";
import { fitPath, formatInstalledAt, realmStatusLabel } from "../lib/format";
import { isBusy, type PageState } from "../lib/state";
import { Button } from "./ui/button";
import { Tooltip } from "./ui/tooltip";

const REALM_TONES: Record<string, { text: string; dot: string }> = {
  online: { text: "text-verdant", dot: "bg-verdant shadow-[0_0_8px_var(--color-verdant)]" },
  offline: { text: "text-destructive", dot: "bg-destructive shadow-[0_0_8px_var(--color-destructive)]" },
  maintenance: { text: "text-amber", dot: "bg-amber shadow-[0_0_8px_var(--color-amber)]" },
};

function Row({ name, fill = false, children }: { name: string; fill?: boolean; children: ReactNode }) {
  return (
    <div className="flex min-h-7 items-center justify-between gap-4 text-sm">
      <span className="shrink-0 text-muted-foreground">{name}</span>
      <span className={cn("flex min-w-0 items-center justify-end gap-2 text-right", fill && "flex-1")}>{children}</span>
    </div>
  );
}

const PATH_LIMIT = 48;

/**
 * The client folder in the width its row leaves: the longest `fitPath` form that the element's
 * own font draws within its width. The element takes the free width of the row whatever text it
 * shows, so a shorter text never shrinks the space that the next measurement sees. Without
 * layout (no width yet) it shows the 48-character form. The whole path is the tooltip.
 */
function FittedPath({ path }: { path: string }) {
  const ref = useRef<HTMLSpanElement>(null);
  const [limit, setLimit] = useState(PATH_LIMIT);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    let context: CanvasRenderingContext2D | null = null;
    const fit = () => {
      const width = el.clientWidth;
      if (width === 0) return;
      context ??= document.createElement("canvas").getContext("2d");
      if (!context) return;
      context.font = getComputedStyle(el).font;
      let n = PATH_LIMIT;
      while (n > 1 && context.measureText(fitPath(path, n)).width > width) n -= 1;
      setLimit(n);
    };
    fit();
    const observer = new ResizeObserver(fit);
    observer.observe(el);
    return () => observer.disconnect();
  }, [path]);
  return (
    <Tooltip content={path}>
      <span ref={ref} className="min-w-0 flex-1 basis-0 overflow-hidden whitespace-nowrap font-mono text-xs text-foreground/85">
        {fitPath(path, limit)}
      </span>
    </Tooltip>
  );
}

export function RealmStatusPanel({
  state,
  onRefresh,
  onOpenFolder,
}: {
  state: PageState;
  onRefresh: () => void;
  onOpenFolder: () => void;
}) {
  const { status, phase } = state;
  const checking = phase === "checking" || phase === "booting";
  const busy = isBusy(phase);
  const manifest = status?.manifest ?? null;
  const realm = manifest ? (REALM_TONES[manifest.serverStatus] ?? REALM_TONES.offline) : null;
  const installed = status?.installed ?? null;
  const installedAt = formatInstalledAt(installed?.installedAt);

  return (
    <section aria-label="Realm status" className="panel px-5 py-3.5">
      <div className="mb-1.5 flex items-center justify-between">
        <h2 className="font-heading text-xs font-semibold uppercase tracking-[0.24em] text-gold-dim">Realm status</h2>
        <Tooltip content="Re-check the manifest">
          <Button
            variant="ghost"
            size="icon-sm"
            aria-label="Check for updates"
            disabled={busy || checking}
            onClick={onRefresh}
            className="text-gold-dim hover:text-gold"
          >
            <RefreshCw className={cn("size-3.5", checking && "animate-spin")} />
          </Button>
        </Tooltip>
      </div>

      <Row name="Servers">
        {manifest && realm ? (
          <span className={cn("flex items-center gap-2 font-medium", realm.text)}>
            <span className={cn("size-2 rounded-full", realm.dot)} aria-hidden="true" />
            {realmStatusLabel(manifest.serverStatus)}
          </span>
        ) : (
          <span className="flex items-center gap-2 text-muted-foreground">
            <span className="size-2 rounded-full bg-muted-foreground/50" aria-hidden="true" />
            {checking ? "Checking…" : "Unknown (offline)"}
          </span>
        )}
      </Row>

      <Row name="Installed">
        {status?.installedError ? (
          <span className="text-destructive">version.json unreadable</span>
        ) : installed ? (
          <span className="font-heading font-semibold text-parchment">{installed.version}</span>
        ) : status ? (
          <span className="italic text-muted-foreground">Not installed</span>
        ) : (
          <span>—</span>
        )}
        {installedAt && <span className="text-[11px] text-muted-foreground">{installedAt}</span>}
      </Row>

      <Row name="Latest">
        {manifest ? (
          <span className={cn("font-heading font-semibold", status?.updateAvailable ? "text-gold" : "text-parchment")}>
            {manifest.version}
          </span>
        ) : (
          <span className="text-muted-foreground">{checking ? "Checking…" : "Unavailable"}</span>
        )}
        {status?.updateAvailable && (
          <span className="rounded-sm border border-gold/50 bg-gold/15 px-1.5 py-px font-heading text-[9px] font-bold uppercase tracking-[0.16em] text-gold">
            Update
          </span>
        )}
        {status && !status.updateAvailable && manifest?.version && installed && (
          <span className="text-[11px] text-verdant/90">Up to date</span>
        )}
      </Row>

      <Row name="Client" fill>
        {status ? (
          <FittedPath path={status.clientDir} />
        ) : (
          <span>—</span>
        )}
        <Button
          variant="ghost"
          size="icon-sm"
          aria-label="Open client folder"
          onClick={onOpenFolder}
          className="size-6 shrink-0 text-gold-dim hover:text-gold"
        >
          <FolderOpen className="size-3.5" />
        </Button>
      </Row>
    </section>
  );
}
