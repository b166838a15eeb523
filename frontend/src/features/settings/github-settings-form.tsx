import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useState, type SyntheticEvent } from "react";
import {
  clearDesktopGithubToken,
  githubSettingsQuery,
  saveDesktopGithubSettings,
  type GithubSettingsInput,
  type GithubSettingsStatus,
} from "../../bridge/github-settings";
import { preferencesQuery } from "../../bridge/preferences";
import { queryKeys } from "../../bridge/query-keys";
import { Badge } from "../../ui/badge";
import { Button } from "../../ui/button";
import { ErrorBand, SuccessLine } from "../../ui/feedback";
import { TextField } from "../../ui/field";
import { syncRequest } from "../sync/sync-action";
import { useSyncAction, useSyncNowAction } from "../sync/use-sync";
import { isRepositoryFailure } from "./repository-failure";

export const publicGithubApiUrl = "https://api.github.com";

interface FormFields {
  token: string;
  repositories: string;
  viewerLogin: string;
  apiBaseUrl: string;
}

function fieldsFrom(settings: GithubSettingsStatus | undefined): FormFields {
  return {
    token: "",
    repositories: settings?.repositories.join(", ") ?? "",
    viewerLogin: settings?.viewerLogin ?? "",
    apiBaseUrl: settings?.apiBaseUrl ?? "",
  };
}

// Empty fields are sent as absent: a blank token keeps the saved one.
function inputFrom(fields: FormFields): GithubSettingsInput {
  const input: GithubSettingsInput = { repositories: fields.repositories };
  if (fields.token.trim() !== "") input.token = fields.token;
  if (fields.viewerLogin.trim() !== "") input.viewerLogin = fields.viewerLogin;
  if (fields.apiBaseUrl.trim() !== "") input.apiBaseUrl = fields.apiBaseUrl;
  return input;
}

/** What the submit button waits for, if anything. */
type SavePhase = "idle" | "saving" | "syncing";

const submitLabels: Record<GithubSettingsFormProps["variant"], Record<SavePhase, string>> = {
  settings: { idle: "Save changes", saving: "Saving…", syncing: "Saving…" },
  onboarding: { idle: "Save and sync", saving: "Saving…", syncing: "Syncing…" },
};

export interface GithubSettingsFormProps {
  variant: "settings" | "onboarding";
  /**
   * Runs as soon as the settings are stored, before anything else: what must
   * be kept with them (onboarding's default board filter) survives even if
   * the app stops during the first sync.
   */
  onSettingsSaved?: () => Promise<void>;
  /** Onboarding: runs after the first sync succeeded, before the success line shows (onboarding completes here). */
  onSaved?: () => Promise<void>;
}

/**
 * Token, repositories, username and API address; shared by Settings and
 * onboarding. Settings saves and then starts a sync of the board; onboarding
 * saves, then waits for a first sync of every followed repository (so a
 * repository GitHub does not know is reported beside its field) and of the
 * board before it completes.
 */
export function GithubSettingsForm({ variant, onSettingsSaved, onSaved }: GithubSettingsFormProps) {
  const queryClient = useQueryClient();
  const settings = useQuery(githubSettingsQuery);
  const sync = useSyncAction();
  const syncNow = useSyncNowAction();
  const [fields, setFields] = useState(() => fieldsFrom(settings.data));
  const [filledFrom, setFilledFrom] = useState(settings.data);
  const [confirmingClear, setConfirmingClear] = useState(false);
  const [phase, setPhase] = useState<SavePhase>("idle");
  const [syncFailure, setSyncFailure] = useState<string>();
  const [completed, setCompleted] = useState(false);

  // New data from the cache refills the form; drafts survive until then.
  if (settings.data !== filledFrom) {
    setFilledFrom(settings.data);
    setFields(fieldsFrom(settings.data));
  }

  const refresh = () =>
    Promise.all([
      queryClient.invalidateQueries({ queryKey: queryKeys.githubSettings }),
      queryClient.invalidateQueries({ queryKey: queryKeys.reviewerInboxAll }),
      queryClient.invalidateQueries({ queryKey: queryKeys.boardAll }),
    ]);

  const save = useMutation({ mutationFn: saveDesktopGithubSettings });

  // Every followed repository, which reads each one by its own address, and
  // the board's filter beside it, so the dashboard opens filled.
  const firstSync = async () => {
    setPhase("syncing");
    setSyncFailure(undefined);
    let boardQuery: string;
    try {
      ({ boardFilterQuery: boardQuery } = await queryClient.query({ ...preferencesQuery, staleTime: "static" }));
    } catch (failure) {
      setSyncFailure(failure instanceof Error ? failure.message : String(failure));
      setPhase("idle");
      return;
    }
    const requests = [syncRequest("", true), ...(boardQuery.trim() === "" ? [] : [syncRequest(boardQuery, true)])];
    const outcomes = await Promise.allSettled(requests.map((request) => sync.mutateAsync(request)));
    const refusal = outcomes.find((outcome) => outcome.status === "rejected");
    if (refusal !== undefined) {
      const reason: unknown = refusal.reason;
      setSyncFailure(reason instanceof Error ? reason.message : String(reason));
      setPhase("idle");
      return;
    }
    await onSaved?.();
    setCompleted(true);
    setPhase("idle");
  };

  const saveAndSync = async (input: GithubSettingsInput) => {
    setPhase("saving");
    setSyncFailure(undefined);
    setCompleted(false);
    let saved: GithubSettingsStatus;
    try {
      saved = await save.mutateAsync(input);
    } catch {
      setPhase("idle");
      return; // shown from the save's own state
    }
    try {
      await onSettingsSaved?.();
    } catch (failure) {
      setSyncFailure(failure instanceof Error ? failure.message : String(failure));
      setPhase("idle");
      return;
    }
    setFields(fieldsFrom(saved));
    // Waiting for the fresh settings keeps the first-run redirect from
    // acting on the old "no token" answer once the screen moves on.
    await refresh();
    if (variant === "onboarding") {
      await firstSync();
      return;
    }
    syncNow.mutate();
    setCompleted(true);
    setPhase("idle");
  };
  const clear = useMutation({
    mutationFn: clearDesktopGithubToken,
    onSuccess: async () => {
      setFields((current) => ({ ...current, token: "" }));
      setConfirmingClear(false);
      await refresh();
    },
  });

  const tokenSaved = settings.data?.tokenConfigured === true;
  const submit = (event: SyntheticEvent) => {
    event.preventDefault();
    void saveAndSync(inputFrom(fields));
  };
  // A repository problem is told beside its field; anything else in a band.
  const failure = save.isError ? save.error.message : syncFailure;
  const repositoryFailure = failure !== undefined && isRepositoryFailure(failure) ? failure : undefined;
  const bandFailure = repositoryFailure === undefined ? failure : undefined;
  const update = (name: keyof FormFields) => (event: { target: { value: string } }) => {
    setFields((current) => ({ ...current, [name]: event.target.value }));
  };

  const apiField = (
    <TextField
      label="API base URL"
      placeholder={publicGithubApiUrl}
      value={fields.apiBaseUrl}
      onChange={update("apiBaseUrl")}
      autoComplete="off"
      spellCheck={false}
    />
  );

  return (
    <form className="space-y-4" onSubmit={submit} noValidate>
      <TextField
        label="Read-only GitHub token"
        type="password"
        autoComplete="off"
        placeholder={tokenSaved ? "Leave blank to keep the saved token" : "github_pat_…"}
        value={fields.token}
        onChange={update("token")}
        badge={
          settings.data === undefined ? undefined : tokenSaved ? (
            <Badge tone="emerald">Token saved</Badge>
          ) : (
            <Badge tone="amber">Not configured</Badge>
          )
        }
        help="Recommended: fine-grained personal access token, selected repositories, Pull requests read. Metadata read access is included by GitHub."
      />
      <TextField
        label="Repositories"
        placeholder="octo-org/web-app"
        value={fields.repositories}
        onChange={update("repositories")}
        spellCheck={false}
        aria-invalid={repositoryFailure !== undefined}
        help={
          <>
            Use comma-separated owner/repo names.
            {repositoryFailure !== undefined && (
              <span role="alert" className="mt-1 block text-sm text-rose-600">
                {repositoryFailure}
              </span>
            )}
          </>
        }
      />
      <TextField
        label="Your GitHub username"
        placeholder="your-github-login"
        value={fields.viewerLogin}
        onChange={update("viewerLogin")}
        autoComplete="off"
        spellCheck={false}
        help="Used to classify pull requests that need your review."
      />
      {variant === "onboarding" ? (
        <details className="group rounded-md border border-border px-3 py-2">
          <summary className="cursor-pointer text-sm font-medium text-neutral-700 select-none">Advanced</summary>
          <div className="pt-3">{apiField}</div>
        </details>
      ) : (
        apiField
      )}

      {bandFailure !== undefined && (
        <ErrorBand
          message={bandFailure}
          onRetry={() => {
            // A failed first sync is tried again on its own: the settings are stored.
            void (save.isError ? saveAndSync(inputFrom(fields)) : firstSync());
          }}
          retrying={phase !== "idle"}
        />
      )}
      {clear.isError && <ErrorBand message={clear.error.message} onRetry={() => {
        clear.mutate();
      }} retrying={clear.isPending} />}
      {completed && (
        <SuccessLine>
          {variant === "onboarding"
            ? "GitHub settings saved. Opening your dashboard."
            : "GitHub settings saved. The dashboard will now use live GitHub data."}
        </SuccessLine>
      )}

      <div className="flex flex-wrap items-center gap-2">
        <Button type="submit" variant="primary" busy={phase !== "idle"}>
          {submitLabels[variant][phase]}
        </Button>
        {tokenSaved &&
          (confirmingClear ? (
            <div role="group" aria-label="Clear the saved token?" className="flex items-center gap-2">
              <span className="text-sm text-neutral-700">Clear the saved token?</span>
              <Button variant="destructive" busy={clear.isPending} onClick={() => {
                clear.mutate();
              }}>
                Clear token
              </Button>
              <Button variant="ghost" onClick={() => {
                setConfirmingClear(false);
              }} disabled={clear.isPending}>
                Cancel
              </Button>
            </div>
          ) : (
            <Button variant="ghost" onClick={() => {
              setConfirmingClear(true);
            }}>
              Clear saved token
            </Button>
          ))}
      </div>
    </form>
  );
}
