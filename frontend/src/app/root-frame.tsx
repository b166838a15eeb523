import { useQuery } from "@tanstack/react-query";
import { Outlet, useNavigate, useRouterState } from "@tanstack/react-router";
import { useEffect } from "react";
import { githubSettingsQuery } from "../bridge/github-settings";
import { onboardingStateQuery } from "../bridge/onboarding";
import { useBackgroundAiUpdates } from "../features/ai/background-ai-controller";
import { CodeReviewRunnerProvider } from "../features/code-review/runner-context";
import { useAutomaticCodeReview } from "../features/code-review/use-automatic-review";
import { useSyncController } from "../features/sync/sync-controller";
import { useTrayFeeder } from "../features/tray/use-tray-feeder";
import { ErrorBand } from "../ui/feedback";
import { AppHeader } from "./app-header";

// Screens a user without a token may still open: setting the app up happens there.
const setupPaths = new Set(["/onboarding", "/settings"]);

/** The frame around every screen: app-wide controllers, the first-run redirect, the header and the error banner. */
export function RootFrame() {
  return (
    <CodeReviewRunnerProvider>
      <RootFrameContent />
    </CodeReviewRunnerProvider>
  );
}

function AutomaticCodeReview() {
  useAutomaticCodeReview();
  return null;
}

function RootFrameContent() {
  useSyncController();
  useTrayFeeder();
  useBackgroundAiUpdates();
  const onboarding = useQuery(onboardingStateQuery);
  const settings = useQuery(githubSettingsQuery);
  const pathname = useRouterState({ select: (state) => state.location.pathname });
  const navigate = useNavigate();

  const loading = onboarding.isLoading || settings.isLoading;
  const tokenMissing = settings.data !== undefined && !settings.data.tokenConfigured;
  useEffect(() => {
    if (!loading && tokenMissing && !setupPaths.has(pathname)) {
      void navigate({ to: "/onboarding", replace: true });
    }
  }, [loading, tokenMissing, pathname, navigate]);

  const failure = onboarding.error ?? settings.error;
  const fetching = onboarding.isFetching || settings.isFetching;
  return (
    <div className="flex h-full flex-col">
      <AutomaticCodeReview />
      <AppHeader />
      {failure !== null && !setupPaths.has(pathname) && (
        <ErrorBand
          className="rounded-none border-x-0 border-t-0"
          message={failure.message === "" ? "Could not load local app state." : failure.message}
          retrying={fetching}
          onRetry={() => {
            void onboarding.refetch();
            void settings.refetch();
          }}
        />
      )}
      <div className="min-h-0 flex-1 overflow-auto">
        <Outlet />
      </div>
    </div>
  );
}
