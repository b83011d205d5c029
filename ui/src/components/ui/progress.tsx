import * as ProgressPrimitive from "@radix-ui/react-progress";
import { cn } from "../../lib/cn";

/** A bar filled to `value` percent; null leaves it empty (the share is not known yet). */
export function Progress({ value, className, label }: { value: number | null; className?: string; label?: string }) {
  return (
    <ProgressPrimitive.Root
      value={value}
      max={100}
      aria-label={label}
      className={cn("relative h-2 w-full overflow-hidden rounded-full bg-muted", className)}
    >
      <ProgressPrimitive.Indicator
        className="h-full rounded-full bg-[linear-gradient(90deg,oklch(68%_0.15_55),var(--color-ember)_60%,oklch(86%_0.12_85))] shadow-[0_0_12px_oklch(76%_0.15_62/0.7)] transition-[width] duration-300"
        style={{ width: `${value ?? 0}%` }}
      />
    </ProgressPrimitive.Root>
  );
}
