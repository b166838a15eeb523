import * as RadixSwitch from "@radix-ui/react-switch";
import { useId, type ReactNode } from "react";
import { classNames } from "./class-names";
import { Spinner } from "./spinner";

export interface SwitchRowProps {
  label: string;
  description?: ReactNode;
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
  disabled?: boolean;
  /** Shows a small spinner in the knob while the change is being applied. */
  busy?: boolean;
  /** Shown in red under the description. */
  error?: string | undefined;
  className?: string;
}

/**
 * A labelled switch with its description; the label is the switch's
 * accessible name. A switch that is off limits keeps its description at full
 * contrast: it often says why the switch cannot be used.
 */
export function SwitchRow({ label, description, checked, onCheckedChange, disabled, busy = false, error, className }: SwitchRowProps) {
  const id = useId();
  return (
    <div className={classNames("flex items-start justify-between gap-4", className)}>
      <div className="min-w-0 space-y-0.5">
        <label htmlFor={id} className={classNames("text-sm font-medium", disabled === true ? "text-neutral-500" : "text-neutral-900")}>
          {label}
        </label>
        {description !== undefined && (
          <p id={`${id}-description`} className="text-sm text-neutral-500">
            {description}
          </p>
        )}
        {error !== undefined && <p className="text-sm text-rose-600">{error}</p>}
      </div>
      <RadixSwitch.Root
        id={id}
        checked={checked}
        onCheckedChange={onCheckedChange}
        disabled={disabled === true || busy}
        aria-describedby={description !== undefined ? `${id}-description` : undefined}
        className={classNames(
          "relative mt-0.5 inline-flex h-5 w-9 shrink-0 items-center rounded-full transition-colors",
          "focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-focus-ring",
          "disabled:cursor-not-allowed disabled:opacity-50",
          "bg-neutral-300 data-[state=checked]:bg-accent",
        )}
      >
        <RadixSwitch.Thumb
          className={classNames(
            "flex size-4 translate-x-0.5 items-center justify-center rounded-full bg-on-fill shadow-sm transition-transform",
            "data-[state=checked]:translate-x-[1.125rem]",
          )}
        >
          {busy && <Spinner className="size-3 text-neutral-500" />}
        </RadixSwitch.Thumb>
      </RadixSwitch.Root>
    </div>
  );
}
