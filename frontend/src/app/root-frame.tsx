import { useQuery } from "@tanstack/react-query";
import { Outlet, useNavigate, useRouterState } from "@tanstack/react-router";
import { useEffect } from "react";
import { githubSettingsQuery } from "../bridge/github-settings";
import { onboardingStateQuery } from "../bridge/onboarding";
import { preferencesQuery } from "../bridge/preferences";
import { CodeReviewRunnerProvider } from "../features/code-review/runner-context";
import { ErrorBand } from "../ui/feedback";
import { AppHeader } from "./app-header";
import { useHostEvents } from "./host-events";
import { useWindowTheme } from "./window-theme";

// Screens a user without a token may still open: setting the app up happens there.
const setupPaths = new Set(["/onboarding", "/settings"]);

/**
 * The frame around every screen: what follows the core's events, the
 * first-run redirect, the header and the error banner. The background work
 * (syncs, tray, AI passes, automatic reviews) is the core's; the page only
 * shows it.
 */
export function RootFrame() {
  return (
    <CodeReviewRunnerProvider>
      <RootFrameContent />
    </CodeReviewRunnerProvider>
  );
}

function RootFrameContent() {
  useHostEvents();
  useWindowTheme();
  const onboarding = useQuery(onboardingStateQuery);
  const settings = useQuery(githubSettingsQuery);
  // Read (and, on a first start, handed over) before any screen needs it.
  const preferences = useQuery(preferencesQuery);
  const pathname = useRouterState({ select: (state) => state.location.pathname });
  const navigate = useNavigate();

  const loading = onboarding.isLoading || settings.isLoading;
  const tokenMissing = settings.data !== undefined && !settings.data.tokenConfigured;
  useEffect(() => {
    if (!loading && tokenMissing && !setupPaths.has(pathname)) {
      void navigate({ to: "/onboarding", replace: true });
    }
  }, [loading, tokenMissing, pathname, navigate]);

  // The setup screens tell their own failures; no screen tells one of the preferences.
  const failure = (setupPaths.has(pathname) ? null : (onboarding.error ?? settings.error)) ?? preferences.error;
  const fetching = onboarding.isFetching || settings.isFetching || preferences.isFetching;
  return (
    <div className="flex h-full flex-col">
      <AppHeader />
      {failure !== null && (
        <ErrorBand
          className="rounded-none border-x-0 border-t-0"
          message={failure.message === "" ? "Could not load local app state." : failure.message}
          retrying={fetching}
          onRetry={() => {
            void onboarding.refetch();
            void settings.refetch();
            void preferences.refetch();
          }}
        />
      )}
      <div className="min-h-0 flex-1 overflow-auto">
        <Outlet />
      </div>
    </div>
  );
}
