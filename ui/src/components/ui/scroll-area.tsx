import * as ScrollAreaPrimitive from "@radix-ui/react-scroll-area";
import type { ReactNode } from "react";
import { cn } from "../../lib/cn";

/**
 * A vertical scroll area whose viewport takes the root's height as a flex item rather than as a
 * percentage: WebKitGTK resolves `height: 100%` inside a flexed panel of indefinite height to the
 * content's height, so the viewport showed everything and the root's hidden overflow cut it off
 * with nothing left to scroll. The viewport is a tab stop, so the keyboard can scroll it even
 * when it holds nothing focusable; its ring is drawn inside, since the root clips its outside.
 */
export function ScrollArea({ className, children }: { className?: string; children: ReactNode }) {
  return (
    <ScrollAreaPrimitive.Root className={cn("relative flex flex-col overflow-hidden", className)} type="auto">
      <ScrollAreaPrimitive.Viewport
        tabIndex={0}
        className="min-h-0 w-full flex-1 rounded-[inherit] focus-visible:outline-offset-[-2px]"
      >
        {children}
      </ScrollAreaPrimitive.Viewport>
      <ScrollAreaPrimitive.Scrollbar orientation="vertical" className="flex w-2 touch-none select-none p-px">
        <ScrollAreaPrimitive.Thumb className="relative flex-1 rounded-full bg-foreground/30" />
      </ScrollAreaPrimitive.Scrollbar>
    </ScrollAreaPrimitive.Root>
  );
}
