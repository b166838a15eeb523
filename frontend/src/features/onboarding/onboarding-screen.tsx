import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Link, useNavigate } from "@tanstack/react-router";
import { ExternalLink as ExternalIcon } from "lucide-react";
import { useState, type ReactNode } from "react";
import { githubSettingsQuery } from "../../bridge/github-settings";
import { onboardingStateQuery, saveDesktopOnboardingState, type OnboardingState } from "../../bridge/onboarding";
import { queryKeys } from "../../bridge/query-keys";
import { storeDefaultBoardFilterUnlessSet } from "../../state/preferences";
import { Button } from "../../ui/button";
import { Card } from "../../ui/card";
import { classNames } from "../../ui/class-names";
import { ErrorBand } from "../../ui/feedback";
import { buttonClasses } from "../../ui/styles";
import { ExternalLink } from "../links/external-link";
import { GithubSettingsForm } from "../settings/github-settings-form";
import { isVaultStorage, vaultDisplayName } from "../settings/token-storage";
import { PreviewPanel } from "./preview-panel";
import { slides } from "./slides";

const githubTokenSettingsUrl = "https://github.com/settings/personal-access-tokens";

function Frame({ title, action, children }: { title: string; action?: ReactNode; children?: ReactNode }) {
  return (
    <main className="mx-auto w-full max-w-5xl space-y-6 px-6 py-8">
      <div className="flex items-center justify-between gap-3">
        <h1 className="text-xl font-semibold tracking-tight text-neutral-900">{title}</h1>
        {action}
      </div>
      {children}
    </main>
  );
}

function BackToSettings() {
  return (
    <Link to="/settings" className={buttonClasses("ghost", "md")}>
      Back to settings
    </Link>
  );
}

/** "/onboarding": five introductory slides, then the GitHub setup that starts the board. */
export function OnboardingScreen() {
  const queryClient = useQueryClient();
  const navigate = useNavigate();
  const state = useQuery(onboardingStateQuery);
  const settings = useQuery(githubSettingsQuery);
  const [mode, setMode] = useState<"slides" | "setup">("slides");
  const [slideIndex, setSlideIndex] = useState(0);
  const [checkedResume, setCheckedResume] = useState(false);

  const saveState = useMutation({
    mutationFn: saveDesktopOnboardingState,
    onSettled: () => queryClient.invalidateQueries({ queryKey: queryKeys.onboardingState }),
  });

  const loaded = state.data !== undefined && settings.data !== undefined;
  const completed = state.data?.completedAt !== undefined;
  const tokenConfigured = settings.data?.tokenConfigured === true;

  // Someone who already went past the intro and lost (or never saved) the
  // token comes back straight to the form; this is decided once per visit.
  if (loaded && !checkedResume) {
    setCheckedResume(true);
    if ((state.data.completedAt !== undefined || state.data.introSkippedAt !== undefined) && !tokenConfigured) {
      setMode("setup");
    }
  }

  const withDefined = (record: OnboardingState): OnboardingState => {
    const result: OnboardingState = { version: 1 };
    if (record.completedAt !== undefined) result.completedAt = record.completedAt;
    if (record.introSkippedAt !== undefined) result.introSkippedAt = record.introSkippedAt;
    return result;
  };

  const skipIntro = () => {
    saveState.mutate(withDefined({ version: 1, introSkippedAt: new Date().toISOString(), ...optionalCompleted(state.data) }), {
      onSuccess: () => {
        setMode("setup");
      },
    });
  };

  const complete = async () => {
    const record = withDefined({ version: 1, ...optionalSkipped(state.data), completedAt: new Date().toISOString() });
    try {
      await saveState.mutateAsync(record);
    } catch {
      return; // shown as a red band with its retry
    }
    await navigate({ to: "/" });
  };

  if (mode === "slides" && !loaded && !(state.isError || settings.isError)) {
    return <Frame title="First run setup" />;
  }

  const failures = (
    <>
      {state.isError && <ErrorBand message={state.error.message} onRetry={() => void state.refetch()} retrying={state.isFetching} />}
      {settings.isError && (
        <ErrorBand message={settings.error.message} onRetry={() => void settings.refetch()} retrying={settings.isFetching} />
      )}
      {saveState.isError && (
        <ErrorBand
          message={saveState.error.message}
          onRetry={() => {
            if (saveState.variables.completedAt !== undefined) void complete();
            else skipIntro();
          }}
          retrying={saveState.isPending}
        />
      )}
    </>
  );

  if (mode === "slides") {
    const slide = slides[Math.min(slideIndex, slides.length - 1)];
    if (slide === undefined) return null;
    const last = slideIndex === slides.length - 1;
    return (
      <Frame
        title="First run setup"
        action={
          completed ? (
            <BackToSettings />
          ) : (
            <Button variant="ghost" onClick={skipIntro} busy={saveState.isPending}>
              Skip intro
            </Button>
          )
        }
      >
        {failures}
        <div className="grid items-start gap-6 md:grid-cols-[minmax(0,1fr)_minmax(0,22rem)]">
          <Card className="space-y-5 p-6">
            <p className="text-xs font-semibold tracking-wide text-indigo-600 uppercase">
              Step {slideIndex + 1} of {slides.length}
            </p>
            <div className="space-y-3">
              <h2 className="text-lg font-semibold text-neutral-900">{slide.title}</h2>
              <p className="text-sm leading-relaxed text-neutral-600">{slide.body}</p>
              <ul className="list-disc space-y-1.5 pl-5 text-sm text-neutral-700">
                {slide.facts.map((fact) => (
                  <li key={fact}>{fact}</li>
                ))}
              </ul>
            </div>
            <div className="flex items-center justify-between gap-3 pt-2">
              <div role="img" aria-label="Slide progress" className="flex gap-1.5">
                {slides.map((entry, index) => (
                  <span
                    key={entry.title}
                    className={classNames("size-2 rounded-full", index === slideIndex ? "bg-indigo-600" : "bg-neutral-200")}
                  />
                ))}
              </div>
              <div className="flex gap-2">
                <Button onClick={() => {
                  setSlideIndex((index) => index - 1);
                }} disabled={slideIndex === 0}>
                  Back
                </Button>
                {!last ? (
                  <Button variant="primary" onClick={() => {
                    setSlideIndex((index) => index + 1);
                  }}>
                    Next
                  </Button>
                ) : completed ? (
                  <Button variant="primary" onClick={() => void navigate({ to: "/" })}>
                    Done
                  </Button>
                ) : (
                  <Button variant="primary" onClick={() => {
                    setMode("setup");
                  }}>
                    Continue
                  </Button>
                )}
              </div>
            </div>
          </Card>
          <PreviewPanel kind={slide.preview} setup={settings.data} />
        </div>
      </Frame>
    );
  }

  const storageName = isVaultStorage(settings.data?.storage) ? vaultDisplayName : "the desktop credential store";
  return (
    <Frame title={completed ? "Reconnect GitHub" : "First run setup"} action={completed ? <BackToSettings /> : undefined}>
      <div className="grid items-start gap-6 md:grid-cols-[minmax(0,1fr)_minmax(0,22rem)]">
        <Card className="space-y-4 p-6">
          <div className="space-y-1">
            <p className="text-xs font-semibold tracking-wide text-indigo-600 uppercase">
              {completed ? "Token re-entry" : "Local GitHub access"}
            </p>
            <h2 className="text-lg font-semibold text-neutral-900">
              {completed ? "Re-enter your GitHub token" : "Connect the repositories you review"}
            </h2>
            <p className="text-sm text-neutral-600">
              {completed
                ? `The saved token is missing from ${storageName}. Your repositories and username are still configured; a new read-only token resumes syncing.`
                : `The token is saved in ${storageName} on this machine and is not returned after saving. Repository settings are stored in local app config.`}
            </p>
          </div>
          {failures}
          {settings.data !== undefined && (
            // The default filter is stored with the settings, so a start cut
            // short during the first sync still opens on it.
            <GithubSettingsForm variant="onboarding" onSettingsSaved={() => storeDefaultBoardFilterUnlessSet(queryClient)} onSaved={complete} />
          )}
        </Card>
        <Card aria-label="Token guidance" className="space-y-3 bg-neutral-50 p-5 text-sm text-neutral-700">
          <h2 className="text-sm font-semibold text-neutral-900">Token guidance</h2>
          <ul className="list-disc space-y-1.5 pl-5">
            <li>Use a fine-grained personal access token scoped to only the repositories you list.</li>
            <li>Repository permissions: Pull requests read.</li>
            <li>Diffs and local code review of private repositories also need Contents read.</li>
            <li>Metadata read access is included by GitHub.</li>
            <li>Saved token storage: {storageName}.</li>
          </ul>
          <ExternalLink
            href={githubTokenSettingsUrl}
            className="inline-flex items-center gap-1.5 font-medium text-indigo-600 hover:text-indigo-500"
          >
            Open GitHub token settings
            <ExternalIcon aria-hidden="true" className="size-3.5" />
          </ExternalLink>
        </Card>
      </div>
    </Frame>
  );
}

function optionalCompleted(state: OnboardingState | undefined): Partial<OnboardingState> {
  return state?.completedAt === undefined ? {} : { completedAt: state.completedAt };
}

function optionalSkipped(state: OnboardingState | undefined): Partial<OnboardingState> {
  return state?.introSkippedAt === undefined ? {} : { introSkippedAt: state.introSkippedAt };
}
