import { LoaderCircle } from "lucide-react";
import { classNames } from "./class-names";

/** A small turning circle for work in progress; decorative, so callers say in words what is running. */
export function Spinner({ className }: { className?: string }) {
  return <LoaderCircle aria-hidden="true" className={classNames("size-4 shrink-0 animate-spin", className)} />;
}
