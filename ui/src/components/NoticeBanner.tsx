import { CircleX, Info, TriangleAlert, X } from "lucide-react";
import type { Ref } from "react";
import { cn } from "../lib/cn";
import type { Notice } from "../lib/rules";

// The light background is the tone's colour laid over an opaque field (the `notice` class), so
// the text keeps its contrast whatever scrolls or glows behind the banner.
const TONES = {
  warning: { box: "border-amber/45 text-amber", Icon: TriangleAlert },
  error: { box: "border-destructive/50 text-destructive", Icon: CircleX },
  info: { box: "border-gold/45 text-gold", Icon: Info },
} as const;

export function NoticeBanner({
  notice,
  onDismiss,
  className,
  ref,
}: {
  notice: Notice | null;
  onDismiss: () => void;
  className?: string;
  ref?: Ref<HTMLDivElement>;
}) {
  if (!notice) return null;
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
          onClick={onDismiss}
          className="-m-1 rounded p-1 opacity-75 hover:bg-white/10 hover:opacity-100 cursor-pointer"
        >
          <X className="size-4" />
        </button>
      )}
    </div>
  );
}
