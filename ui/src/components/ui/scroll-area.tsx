import * as ScrollAreaPrimitive from "@radix-ui/react-scroll-area";
import type { ReactNode } from "react";
import { cn } from "../../lib/cn";

/**
 * A vertical scroll area with a slim scroll bar. Its viewport takes the root's height as a flex
 * item rather than as a percentage: WebKitGTK resolves `height: 100%` inside a flexed panel of
 * indefinite height to the content's height, so the viewport showed everything and the root's
 * hidden overflow cut it off with nothing left to scroll. The viewport is a tab stop, so a
 * keyboard player can scroll it with the arrow keys even when it holds nothing focusable. The
 * root clips everything outside it, and Chromium paints a scroller's own outline under the
 * content scrolled over it, so the focus ring is an overlay inside the edge, drawn above the
 * content. Text scrolled under the edge would show through the translucent ring and wash it out,
 * so a band of the page colour inside the ring covers it.
 */
export function ScrollArea({ className, children }: { className?: string; children: ReactNode }) {
  return (
    <ScrollAreaPrimitive.Root className={cn("relative flex flex-col overflow-hidden", className)} type="auto">
      <ScrollAreaPrimitive.Viewport
        tabIndex={0}
        className="peer min-h-0 w-full flex-1 rounded-[inherit] focus-visible:outline-none"
      >
        {children}
      </ScrollAreaPrimitive.Viewport>
      <span
        aria-hidden="true"
        className="pointer-events-none absolute inset-0 rounded-[inherit] peer-focus-visible:outline-2 peer-focus-visible:-outline-offset-2 peer-focus-visible:outline-ring peer-focus-visible:shadow-[inset_0_0_0_6px_var(--color-background)]"
      />
      <ScrollAreaPrimitive.Scrollbar orientation="vertical" className="flex w-2 touch-none select-none p-px">
        <ScrollAreaPrimitive.Thumb className="relative flex-1 rounded-full bg-foreground/30" />
      </ScrollAreaPrimitive.Scrollbar>
    </ScrollAreaPrimitive.Root>
  );
}
