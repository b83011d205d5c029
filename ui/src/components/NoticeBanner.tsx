import { CircleX, Info, TriangleAlert, X } from "lucide-react";
import { cn } from "../lib/cn";
import type { Notice } from "../lib/rules";

const TONES = {
  warning: { box: "border-amber/45 bg-amber/10 text-amber", Icon: TriangleAlert },
  error: { box: "border-destructive/50 bg-destructive/12 text-destructive", Icon: CircleX },
  info: { box: "border-gold/45 bg-gold/10 text-gold", Icon: Info },
} as const;

export function NoticeBanner({ notice, onDismiss }: { notice: Notice | null; onDismiss: () => void }) {
  if (!notice) return null;
  const { box, Icon } = TONES[notice.tone];
  return (
    <div
      role={notice.tone === "error" ? "alert" : "status"}
      className={cn("flex items-start gap-3 rounded-lg border px-4 py-3 backdrop-blur-sm", box)}
    >
      <Icon className="mt-0.5 size-4.5 shrink-0" />
      <div className="min-w-0 flex-1">
        <div className="font-medium">{notice.title}</div>
        {notice.detail && <div className="mt-0.5 text-xs leading-relaxed break-words opacity-85">{notice.detail}</div>}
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
