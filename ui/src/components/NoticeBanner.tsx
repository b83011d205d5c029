import { CircleX, Info, TriangleAlert, X } from "lucide-react";
import { useLayoutEffect, useRef, type MouseEvent, type Ref } from "react";
import { cn } from "../lib/cn";
import type { Notice } from "../lib/rules";

// The light background is the tone's colour laid over an opaque field (the `notice` class), so
// the text keeps its contrast whatever scrolls or glows behind the banner.
const TONES = {
  warning: { box: "border-amber/45 text-amber", Icon: TriangleAlert },
  error: { box: "border-destructive/50 text-destructive", Icon: CircleX },
  info: { box: "border-gold/45 text-gold", Icon: Info },
} as const;

/** Whether focus can be handed to `el`: a control still on the page and not disabled. */
function canTakeFocus(el: Element | null | undefined): el is HTMLElement {
  return el instanceof HTMLElement && el.isConnected && el !== document.body && !el.matches(":disabled");
}

/**
 * The notice above the patch notes. Dismissing it removes the button that has focus, which
 * would leave a keyboard player on the page body; focus goes instead to the control that had it
 * when the notice appeared (the one whose action failed), or when that one is gone or locked, to
 * `fallbackFocus`, the control the page offers next.
 */
export function NoticeBanner({
  notice,
  onDismiss,
  fallbackFocus,
  className,
  ref,
}: {
  notice: Notice | null;
  onDismiss: () => void;
  fallbackFocus?: () => HTMLElement | null;
  className?: string;
  ref?: Ref<HTMLDivElement>;
}) {
  const opener = useRef<Element | null>(null);
  const identity = notice ? `${notice.tone}\n${notice.title}\n${notice.detail ?? ""}` : null;
  useLayoutEffect(() => {
    opener.current = identity === null ? null : document.activeElement;
  }, [identity]);

  if (!notice) return null;
  const dismiss = (e: MouseEvent<HTMLButtonElement>) => {
    const target = [opener.current, fallbackFocus?.()].find((el) => el !== e.currentTarget && canTakeFocus(el));
    (target as HTMLElement | undefined)?.focus();
    onDismiss();
  };
  const { box, Icon } = TONES[notice.tone];
  return (
    <div
      ref={ref}
      role={notice.tone === "error" ? "alert" : "status"}
      className={cn("notice flex items-start gap-3 rounded-lg border px-4 py-3", box, className)}
    >
      <Icon className="mt-0.5 size-4.5 shrink-0" />
      <div className="min-w-0 flex-1">
        <div className="font-medium">{notice.title}</div>
        {notice.detail && <div className="mt-0.5 text-xs leading-relaxed break-words">{notice.detail}</div>}
      </div>
      {notice.dismissible && (
        <button
          type="button"
          aria-label="Dismiss"
          onClick={dismiss}
          className="-m-1 rounded p-1 opacity-75 hover:bg-white/10 hover:opacity-100 focus-visible:opacity-100 focus-visible:outline-current cursor-pointer"
        >
          <X className="size-4" />
        </button>
      )}
    </div>
  );
}
