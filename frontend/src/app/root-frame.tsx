import type { ReactNode } from "react";
import { AppHeader } from "./app-header";

/** The frame around every screen: the header above, the current screen below. */
export function RootFrame({ children }: { children?: ReactNode }) {
  return (
    <div className="flex h-full flex-col">
      <AppHeader />
      <main className="min-h-0 flex-1 overflow-auto">{children}</main>
    </div>
  );
}
