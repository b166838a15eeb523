import { Settings } from "lucide-react";
import logoUrl from "../assets/quorvane.svg";

export function AppHeader() {
  return (
    <header className="flex h-12 shrink-0 items-center justify-between border-b border-border bg-surface px-4">
      <div className="flex items-center gap-2.5">
        <img src={logoUrl} alt="" width={24} height={24} className="size-6 rounded-md" />
        <span className="text-sm font-semibold tracking-tight text-neutral-900">Quorvane</span>
      </div>
      <button
        type="button"
        className="inline-flex h-8 items-center gap-1.5 rounded-md px-2.5 text-sm font-medium text-neutral-600 transition-colors hover:bg-neutral-100 hover:text-neutral-900 focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-indigo-500"
      >
        <Settings aria-hidden="true" className="size-4" />
        Settings
      </button>
    </header>
  );
}
