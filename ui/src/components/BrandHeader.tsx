import { channelBadge, type BadgeTone } from "../lib/rules";
import { cn } from "../lib/cn";

const BADGE_TONES: Record<BadgeTone, string> = {
  gold: "border-gold/50 bg-gold/10 text-gold",
  amber: "border-amber/50 bg-amber/10 text-amber",
  ember: "border-ember/50 bg-ember/10 text-ember",
};

export function BrandHeader({ channel }: { channel: string | null }) {
  const badge = channelBadge(channel);
  return (
    <div>
      <div className="flex items-center gap-3">
        <span className="font-heading text-xs font-semibold uppercase tracking-[0.32em] text-gold-dim">
          Orvane Kesslet Studios presents
        </span>
        {badge && (
          <span
            className={cn(
              "rounded-sm border px-2 py-0.5 font-heading text-[10px] font-bold uppercase tracking-[0.2em]",
              BADGE_TONES[badge.tone],
            )}
          >
            {badge.text}
          </span>
        )}
      </div>
      <h1 className="mt-1 select-none font-heading text-[60px] font-bold leading-[1.05] tracking-[0.06em] text-parchment huge:text-[72px]">
        <span className="wordmark">Project </span>
        <span className="wordmark wordmark-accent">Zarn</span>
      </h1>
      <div className="mt-3 flex max-w-md items-center gap-3" aria-hidden="true">
        <span className="h-px flex-1 bg-linear-to-r from-transparent to-gold-dim/70" />
        <span className="size-2 rotate-45 border border-gold-dim bg-gold-dim/40" />
        <span className="h-px flex-1 bg-linear-to-l from-transparent to-gold-dim/70" />
      </div>
    </div>
  );
}
