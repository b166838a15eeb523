import type { ButtonHTMLAttributes, ComponentType } from "react";
import { classNames } from "./class-names";
import { Tooltip } from "./tooltip";

export interface IconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "children"> {
  /** The accessible name, also shown as the tooltip. */
  label: string;
  icon: ComponentType<{ className?: string; "aria-hidden"?: boolean | "true" }>;
  /** Turns the icon while an action it started runs. */
  spinning?: boolean;
}

export function IconButton({ label, icon: Icon, spinning = false, className, type, ...rest }: IconButtonProps) {
  return (
    <Tooltip content={label}>
      <button
        type={type ?? "button"}
        aria-label={label}
        className={classNames(
          "inline-flex size-8 shrink-0 items-center justify-center rounded-md text-neutral-500 transition-colors",
          "hover:bg-neutral-100 hover:text-neutral-900 disabled:pointer-events-none disabled:opacity-50",
          "focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-focus-ring",
          className,
        )}
        {...rest}
      >
        <Icon aria-hidden="true" className={classNames("size-4", spinning && "animate-spin")} />
      </button>
    </Tooltip>
  );
}
