import { ExternalLink, Minus, Square, X } from "lucide-react";
import brandMark from "../assets/brand-mark-128.png";
import type { WindowControls } from "../lib/useLauncher";
import { Button } from "./ui/button";

// The window has no system frame, so this bar is its title bar. The desktop bridge moves the
// window on a press inside an element marked as a drag region (and toggles maximise on a double
// click) unless the press lands on a button or on an element marked as no-drag.
export function WindowTitleBar({ controls, onWebsite }: { controls: WindowControls; onWebsite: () => void }) {
  return (
    <header
      data-desktop-drag-region
      className="relative z-10 flex h-10 shrink-0 items-center justify-between border-b border-gold-dim/15 bg-[oklch(10%_0.035_262/0.72)] pl-4 pr-1 backdrop-blur-md"
    >
      <div data-desktop-drag-region className="flex items-center gap-2.5">
        <img
          src={brandMark}
          alt=""
          aria-hidden="true"
          draggable={false}
          data-desktop-no-drag
          className="size-5"
        />
        <span
          data-desktop-drag-region
          className="font-heading text-[11px] font-semibold uppercase tracking-[0.28em] text-gold-dim"
        >
          Orvane Kesslet Studios
        </span>
      </div>
      <div className="flex items-center gap-0.5">
        <Button
          variant="ghost"
          size="sm"
          aria-label="Open the Orvane Kesslet website"
          onClick={onWebsite}
          className="mr-2 gap-1.5 text-[11px] uppercase tracking-[0.2em] text-gold-dim hover:bg-transparent hover:text-gold"
        >
          Website
          <ExternalLink className="size-3.5" />
        </Button>
        <Button variant="ghost" size="icon-sm" aria-label="Minimize" onClick={controls.minimize} className="text-muted-foreground hover:text-foreground">
          <Minus className="size-4" />
        </Button>
        <Button variant="ghost" size="icon-sm" aria-label="Maximize" onClick={controls.toggleMaximize} className="text-muted-foreground hover:text-foreground">
          <Square className="size-3.5" />
        </Button>
        <Button
          variant="ghost"
          size="icon-sm"
          aria-label="Close"
          onClick={controls.close}
          className="text-muted-foreground hover:bg-destructive/80 hover:text-white"
        >
          <X className="size-4" />
        </Button>
      </div>
    </header>
  );
}
