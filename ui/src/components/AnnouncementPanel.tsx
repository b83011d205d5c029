import { Feather } from "lucide-react";
import type { Announcement } from "../lib/types";

export function AnnouncementPanel({ announcement }: { announcement: Announcement | undefined | null }) {
  if (!announcement || (!announcement.title && announcement.body.length === 0)) return null;
  return (
    <section
      aria-label="Announcement from the studio"
      className="panel relative max-w-[36rem] overflow-hidden py-4 pl-6 pr-5"
    >
      <span className="absolute inset-y-0 left-0 w-1 bg-linear-to-b from-gold via-gold-dim to-ember/60" aria-hidden="true" />
      <div className="flex items-center gap-2 font-heading text-[10px] font-semibold uppercase tracking-[0.38em] text-gold-dim">
        <Feather className="size-3.5" />
        From the studio
      </div>
      {announcement.title && (
        <h2 className="mt-2 font-heading text-lg font-semibold text-parchment">{announcement.title}</h2>
      )}
      <div className={announcement.title ? "mt-2 space-y-2" : "mt-2 space-y-2"}>
        {announcement.body.map((p, i) => (
          <p key={i} className="text-sm leading-relaxed text-foreground/85">
            {p}
          </p>
        ))}
      </div>
    </section>
  );
}
