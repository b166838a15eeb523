import { RefreshCw } from "lucide-react";
import type { ReactNode } from "react";
import { Button } from "./button";
import { classNames } from "./class-names";

interface RetryProps {
  onRetry?: (() => void) | undefined;
  /** True while the retried fetch or action runs: the button is disabled and its icon spins. */
  retrying?: boolean;
}

/** A failed section or action: the message in a red band with a small "Retry" button. */
export function ErrorBand({ message, onRetry, retrying = false, className }: RetryProps & { message: string; className?: string }) {
  return (
    <div
      role="alert"
      className={classNames(
        "flex items-center justify-between gap-3 rounded-md border border-rose-200 bg-rose-50 px-3 py-2 text-sm text-rose-700",
        className,
      )}
    >
      <span className="min-w-0">{message}</span>
      {onRetry !== undefined && (
        <Button
          size="sm"
          variant="secondary"
          onClick={onRetry}
          disabled={retrying}
          icon={<RefreshCw aria-hidden="true" className={classNames("size-3.5", retrying && "animate-spin")} />}
        >
          Retry
        </Button>
      )}
    </div>
  );
}

/** A screen that cannot load its main data: a centred panel with a title, a detail line and a retry. */
export function ErrorPanel({ title, detail, onRetry, retrying = false, action }: RetryProps & { title: string; detail: string; action?: ReactNode }) {
  return (
    <div className="flex min-h-[50vh] items-center justify-center p-6">
      <div role="alert" className="max-w-md space-y-3 text-center">
        <h1 className="text-lg font-semibold text-neutral-900">{title}</h1>
        <p className="text-sm text-neutral-600">{detail}</p>
        {onRetry !== undefined && (
          <Button
            onClick={onRetry}
            disabled={retrying}
            icon={<RefreshCw aria-hidden="true" className={classNames("size-4", retrying && "animate-spin")} />}
          >
            {retrying ? "Retrying" : "Retry"}
          </Button>
        )}
        {action}
      </div>
    </div>
  );
}

/** A pulsing placeholder while a section loads; `label` names what is loading for assistive technology. */
export function Skeleton({ label, className }: { label?: string; className?: string }) {
  return (
    <div
      role={label === undefined ? undefined : "status"}
      aria-label={label}
      className={classNames("animate-pulse rounded-md bg-neutral-100", className ?? "h-24")}
    />
  );
}

export function SuccessLine({ children }: { children: ReactNode }) {
  return (
    <p role="status" className="text-sm text-emerald-700">
      {children}
    </p>
  );
}
