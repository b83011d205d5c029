import { progressLabel, progressPercent, type ProgressFlavour } from "../lib/format";
import type { UpdateProgress } from "../lib/types";
import { Progress } from "./ui/progress";

/**
 * An update's bar with its label on the left and its percentage on the right, in a region that
 * screen readers announce politely. They read the region's text as one run, so a comma that is
 * not drawn parts the label from the percentage ("… of 16.0 MB, 49%" rather than "… MB49%").
 */
export function ProgressReadout({
  progress,
  flavour,
  label,
  className,
}: {
  progress: UpdateProgress | null;
  flavour: ProgressFlavour;
  label: string;
  className?: string;
}) {
  const percent = progressPercent(progress);
  return (
    <div className={className} aria-live="polite">
      <Progress value={percent} label={label} />
      <div className="mt-1.5 flex justify-between gap-3 text-xs text-muted-foreground">
        <span>{progressLabel(progress, flavour)}</span>
        {percent !== null && (
          <>
            <span className="sr-only">, </span>
            <span className="font-mono">{Math.round(percent)}%</span>
          </>
        )}
      </div>
    </div>
  );
}
