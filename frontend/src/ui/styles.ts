import { classNames } from "./class-names";

export type ButtonVariant = "primary" | "secondary" | "ghost" | "destructive";
export type ButtonSize = "sm" | "md";

const variants: Record<ButtonVariant, string> = {
  primary: "bg-accent text-on-fill shadow-xs hover:bg-accent-hover",
  secondary: "border border-border bg-surface text-neutral-800 shadow-xs hover:bg-neutral-50",
  ghost: "text-neutral-600 hover:bg-neutral-100 hover:text-neutral-900",
  destructive: "bg-danger text-on-fill shadow-xs hover:bg-danger-hover",
};

const sizes: Record<ButtonSize, string> = {
  sm: "h-7 gap-1.5 px-2.5 text-xs",
  md: "h-9 gap-2 px-3.5 text-sm",
};

export const buttonClasses = (variant: ButtonVariant = "secondary", size: ButtonSize = "md") =>
  classNames(
    "inline-flex shrink-0 items-center justify-center rounded-md font-medium whitespace-nowrap transition-colors",
    "focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-focus-ring",
    "disabled:pointer-events-none disabled:opacity-50",
    variants[variant],
    sizes[size],
  );

export const inputClasses = classNames(
  "h-9 w-full rounded-md border border-border bg-surface px-3 text-sm text-neutral-900 shadow-xs",
  "placeholder:text-neutral-400 focus-visible:outline-2 focus-visible:outline-focus-ring",
  "disabled:cursor-not-allowed disabled:opacity-60",
);
