import type { AppInfo } from "../lib/types";

export function Footer({ info }: { info: AppInfo | null }) {
  return (
    <footer className="relative z-10 flex h-8 shrink-0 items-center justify-between border-t border-gold-dim/15 bg-[oklch(10%_0.035_262/0.6)] px-5 text-[11px] text-muted-foreground">
      <span>© Orvane Kesslet Studios. Project Zarn and its marks are the studio's. All rights reserved.</span>
      <span className="font-mono">
        launcher {info?.launcherVersion ?? "…"}
        {info?.platform ? ` · ${info.platform}` : ""}
      </span>
    </footer>
  );
}
