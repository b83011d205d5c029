import { ExternalLink, Minus, Square, X } from "lucide-react";
import brandMark from "../assets/brand-mark-128.png";
import { cn } from "../lib/cn";
import type { WindowControls } from "../lib/useLauncher";
import { Button } from "./ui/button";

// The window has no system frame, so this bar is its title bar. The desktop bridge moves the
// window on a press inside an element marked as a drag region (and toggles maximise on a double
// click) unless the press lands on a button or on an element marked as no-drag.
//
// The window's gilded frame is drawn over the outer 5 px of the bar, so a focus ring drawn
// outside a control would vanish under it. The controls stand clear of the frame (28 px high in
// the 40 px bar, 6 px from the right edge) and draw their rings inside their own box.
const INSET_RING = "focus-visible:-outline-offset-2";

export function WindowTitleBar({ controls, onWebsite }: { controls: WindowControls; onWebsite: () => void }) {
  return (
    <header
      data-desktop-drag-region
      className="relative z-10 flex h-10 shrink-0 items-center justify-between border-b border-gold-dim/15 bg-[oklch(10%_0.035_262/0.72)] pl-4 pr-1.5 backdrop-blur-md"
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
          className={cn("mr-2 h-7 gap-1.5 text-[11px] uppercase tracking-[0.2em] text-gold-dim hover:bg-transparent hover:text-gold", INSET_RING)}
        >
          Website
          <ExternalLink className="size-3.5" />
        </Button>
        <Button variant="ghost" size="icon-sm" aria-label="Minimize" onClick={controls.minimize} className={cn("text-muted-foreground hover:text-foreground", INSET_RING)}>
          <Minus className="size-4" />
        </Button>
        <Button variant="ghost" size="icon-sm" aria-label="Maximize" onClick={controls.toggleMaximize} className={cn("text-muted-foreground hover:text-foreground", INSET_RING)}>
          <Square className="size-3.5" />
        </Button>
        <Button
          variant="ghost"
          size="icon-sm"
          aria-label="Close"
          onClick={controls.close}
          className={cn("text-muted-foreground hover:bg-destructive/80 hover:text-white", INSET_RING)}
        >
          <X className="size-4" />
        </Button>
      </div>
    </header>
  );
}
