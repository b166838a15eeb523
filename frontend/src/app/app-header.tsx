import { Link } from "@tanstack/react-router";
import { Settings } from "lucide-react";
import logoUrl from "../assets/quorvane.svg";
import { HeaderSlotTarget } from "../ui/header-slot";
import { buttonClasses } from "../ui/styles";

export function AppHeader() {
  return (
    <header className="flex h-12 shrink-0 items-center justify-between border-b border-border bg-surface px-4">
      <Link
        to="/"
        aria-label="Home"
        className="flex items-center gap-2.5 rounded-md focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-focus-ring"
      >
        <img src={logoUrl} alt="" width={24} height={24} className="size-6 rounded-md" />
        <span className="text-sm font-semibold tracking-tight text-neutral-900">Quorvane</span>
      </Link>
      <div className="flex items-center gap-2">
        {/* A screen's own controls (the dashboard's chat launcher): up here they cover nothing. */}
        <HeaderSlotTarget className="flex items-center gap-2 empty:hidden" />
        <Link to="/settings" className={buttonClasses("ghost", "md")}>
          <Settings aria-hidden="true" className="size-4" />
          Settings
        </Link>
      </div>
    </header>
  );
}
