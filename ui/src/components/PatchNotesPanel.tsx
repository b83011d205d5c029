import { ScrollText, WifiOff } from "lucide-react";
import type { Manifest } from "../lib/types";
import { ScrollArea } from "./ui/scroll-area";

const PLACEHOLDER_WIDTHS = ["88%", "72%", "80%", "60%"];

export function PatchNotesPanel({ manifest, loading }: { manifest: Manifest | null; loading: boolean }) {
  return (
    <section aria-label="Chronicle of changes" className="panel flex min-h-[220px] flex-1 basis-0 flex-col overflow-hidden">
      <div className="flex items-center justify-between border-b border-border/70 px-5 py-3">
        <h2 className="flex items-center gap-2 font-heading text-xs font-semibold uppercase tracking-[0.24em] text-gold-dim">
          <ScrollText className="size-4" />
          Chronicle of changes
        </h2>
        {manifest && <span className="font-heading text-xs font-semibold tracking-wider text-gold">Patch {manifest.version}</span>}
      </div>
      {loading && !manifest ? (
        <div className="space-y-3 px-5 py-5" aria-hidden="true">
          {PLACEHOLDER_WIDTHS.map((w) => (
            <div key={w} className="h-3 animate-pulse-soft rounded bg-muted" style={{ width: w }} />
          ))}
        </div>
      ) : manifest ? (
        <ScrollArea className="min-h-0 flex-1">
          <div className="space-y-4 px-5 py-4">
            {manifest.notes && (
              <div className="rounded-md border border-amber/40 bg-amber/8 px-3.5 py-2.5 text-sm leading-relaxed text-amber">
                {manifest.notes}
              </div>
            )}
            {manifest.changelog.length > 0 ? (
              <ul className="space-y-2.5">
                {manifest.changelog.map((line, i) => (
                  <li key={i} className="flex gap-3 text-sm leading-relaxed text-foreground/90">
                    <span className="mt-[0.55em] size-1.5 shrink-0 rotate-45 bg-gold-dim" aria-hidden="true" />
                    <span>{line}</span>
                  </li>
                ))}
              </ul>
            ) : (
              <p className="text-sm italic text-muted-foreground">No notes were written for this patch.</p>
            )}
          </div>
        </ScrollArea>
      ) : (
        <div className="flex flex-1 flex-col items-center justify-center gap-3 px-6 py-8 text-center text-sm text-muted-foreground">
          <WifiOff className="size-6 opacity-70" />
          <p>Patch notes unavailable while the launcher cannot reach the manifest.</p>
        </div>
      )}
    </section>
  );
}
