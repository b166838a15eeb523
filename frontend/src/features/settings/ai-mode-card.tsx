import { useQuery } from "@tanstack/react-query";
import { useId, useState, type ReactNode, type SyntheticEvent } from "react";
import {
  aiSettingsQuery,
  useClearOpenRouterKey,
  useSaveAiSettings,
  type AiProviderName,
  type AiSettings,
  type AiSettingsInput,
} from "../../bridge/ai-settings";
import { Badge } from "../../ui/badge";
import { Button } from "../../ui/button";
import { ErrorBand, Skeleton, SuccessLine } from "../../ui/feedback";
import { TextField } from "../../ui/field";
import { defaultModels, modelAfterProviderChange } from "../ai/ai-availability";
import {
  aiModeIntro,
  modelHelp,
  openRouterDescription,
  openRouterKeyPlaceholder,
  openRouterKeySentence,
} from "./ai-mode-texts";
import { CodexInstallationLine } from "./codex-installation-line";
import { SettingsCard } from "./settings-card";

interface FormFields {
  provider: AiProviderName;
  apiKey: string;
  model: string;
  enabled: boolean;
}

function fieldsFrom(settings: AiSettings | undefined): FormFields {
  return {
    provider: settings?.provider ?? "openrouter",
    apiKey: "",
    model: settings?.model ?? "",
    enabled: settings?.enabled ?? false,
  };
}

// Empty fields go as absent: a blank key keeps the saved one, a blank model
// becomes the provider's default. The key field belongs to OpenRouter only.
function inputFrom(fields: FormFields): AiSettingsInput {
  const input: AiSettingsInput = { provider: fields.provider, enabled: fields.enabled };
  if (fields.provider === "openrouter" && fields.apiKey.trim() !== "") input.apiKey = fields.apiKey;
  if (fields.model.trim() !== "") input.model = fields.model;
  return input;
}

export function AiModeCard() {
  const settings = useQuery(aiSettingsQuery);
  return (
    <SettingsCard
      caption="AI mode"
      heading="Summaries with your own AI access"
      badge={
        settings.data === undefined ? undefined : settings.data.enabled ? (
          <Badge tone="emerald">Enabled</Badge>
        ) : (
          <Badge>Off</Badge>
        )
      }
      text={aiModeIntro}
    >
      {settings.isLoading ? (
        <Skeleton label="Loading AI settings" className="h-72" />
      ) : settings.isError ? (
        <ErrorBand message={settings.error.message} onRetry={() => void settings.refetch()} retrying={settings.isFetching} />
      ) : (
        <AiSettingsForm settings={settings.data} />
      )}
    </SettingsCard>
  );
}

function AiSettingsForm({ settings }: { settings: AiSettings | undefined }) {
  const save = useSaveAiSettings();
  const clear = useClearOpenRouterKey();
  const [fields, setFields] = useState(() => fieldsFrom(settings));
  const [filledFrom, setFilledFrom] = useState(settings);
  const [confirmingRemove, setConfirmingRemove] = useState(false);
  const providerName = useId();

  // New data from the cache refills the form; drafts survive until then.
  if (settings !== filledFrom) {
    setFilledFrom(settings);
    setFields(fieldsFrom(settings));
  }

  const keySaved = settings?.apiKeyConfigured === true;
  const chooseProvider = (provider: AiProviderName) => {
    setFields((current) => ({ ...current, provider, model: modelAfterProviderChange(current.model, provider) }));
  };
  const submit = (event: SyntheticEvent) => {
    event.preventDefault();
    clear.reset();
    save.mutate(inputFrom(fields));
  };
  const removeKey = () => {
    save.reset();
    clear.mutate(undefined, {
      onSuccess: () => {
        setConfirmingRemove(false);
      },
    });
  };

  return (
    <form className="space-y-4" onSubmit={submit} noValidate>
      <fieldset className="space-y-2">
        <legend className="text-sm font-medium text-neutral-900">Provider</legend>
        <ProviderOption
          name={providerName}
          value="openrouter"
          checked={fields.provider === "openrouter"}
          onChoose={chooseProvider}
          label="OpenRouter"
          description={openRouterDescription}
        />
        <ProviderOption
          name={providerName}
          value="codex"
          checked={fields.provider === "codex"}
          onChoose={chooseProvider}
          label="Codex CLI (ChatGPT plan)"
          description={
            <>
              Uses the locally installed Codex CLI and its own sign-in, so generations draw on your ChatGPT subscription.
              Requires <code className="rounded bg-neutral-100 px-1 font-mono text-[0.85em]">codex login</code> in a terminal
              first. Note: consumer ChatGPT plans may retain and train on prompts unless you disable “Improve the model for
              everyone” in ChatGPT&apos;s Data Controls.
            </>
          }
        />
      </fieldset>

      {fields.provider === "codex" && <CodexInstallationLine />}

      {fields.provider === "openrouter" && (
        <div className="space-y-2">
          <TextField
            label="OpenRouter API key"
            type="password"
            autoComplete="off"
            spellCheck={false}
            placeholder={keySaved ? "Leave blank to keep the saved key" : openRouterKeyPlaceholder}
            value={fields.apiKey}
            onChange={(event) => {
              setFields((current) => ({ ...current, apiKey: event.target.value }));
            }}
            badge={
              settings === undefined ? undefined : keySaved ? (
                <Badge tone="emerald">Key saved</Badge>
              ) : (
                <Badge tone="amber">Not configured</Badge>
              )
            }
            help={openRouterKeySentence}
          />
          {keySaved &&
            (confirmingRemove ? (
              <div role="group" aria-label="Remove the saved key?" className="flex items-center gap-2">
                <span className="text-sm text-neutral-700">Remove the saved key?</span>
                <Button variant="destructive" busy={clear.isPending} onClick={removeKey}>
                  Remove key
                </Button>
                <Button
                  variant="ghost"
                  onClick={() => {
                    setConfirmingRemove(false);
                  }}
                  disabled={clear.isPending}
                >
                  Cancel
                </Button>
              </div>
            ) : (
              <Button
                variant="ghost"
                onClick={() => {
                  setConfirmingRemove(true);
                }}
              >
                Remove saved key
              </Button>
            ))}
        </div>
      )}

      <TextField
        label="Model"
        placeholder={defaultModels[fields.provider]}
        value={fields.model}
        onChange={(event) => {
          setFields((current) => ({ ...current, model: event.target.value }));
        }}
        autoComplete="off"
        spellCheck={false}
        help={modelHelp(fields.provider, defaultModels[fields.provider])}
      />

      <label className="flex items-center gap-2 text-sm font-medium text-neutral-900">
        <input
          type="checkbox"
          className="size-4 rounded border-border accent-indigo-600"
          checked={fields.enabled}
          onChange={(event) => {
            setFields((current) => ({ ...current, enabled: event.target.checked }));
          }}
        />
        Enable AI mode
      </label>

      {save.isError && (
        <ErrorBand
          message={save.error.message}
          onRetry={() => {
            save.mutate(inputFrom(fields));
          }}
          retrying={save.isPending}
        />
      )}
      {clear.isError && (
        <ErrorBand
          message={clear.error.message}
          onRetry={() => {
            clear.mutate();
          }}
          retrying={clear.isPending}
        />
      )}
      {save.isSuccess && <SuccessLine>AI settings saved.</SuccessLine>}

      {/* The key is sealed into the vault, which takes a noticeable moment. */}
      <Button type="submit" variant="primary" busy={save.isPending}>
        {save.isPending ? "Saving…" : "Save changes"}
      </Button>
    </form>
  );
}

interface ProviderOptionProps {
  name: string;
  value: AiProviderName;
  checked: boolean;
  onChoose: (provider: AiProviderName) => void;
  label: string;
  description: ReactNode;
}

function ProviderOption({ name, value, checked, onChoose, label, description }: ProviderOptionProps) {
  const id = useId();
  return (
    <div className="flex items-start gap-2 rounded-md border border-border px-3 py-2">
      <input
        id={id}
        type="radio"
        name={name}
        value={value}
        checked={checked}
        onChange={() => {
          onChoose(value);
        }}
        aria-describedby={`${id}-description`}
        className="mt-0.5 size-4 accent-indigo-600"
      />
      <div className="space-y-0.5">
        <label htmlFor={id} className="text-sm font-medium text-neutral-900">
          {label}
        </label>
        <p id={`${id}-description`} className="text-xs text-neutral-500">
          {description}
        </p>
      </div>
    </div>
  );
}
