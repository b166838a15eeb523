import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import {
  reviewSettingsQuery,
  saveDesktopReviewSettings,
  type ReviewEffort,
  type ReviewSettings,
} from "../../bridge/code-review";
import { queryKeys } from "../../bridge/query-keys";
import { Badge } from "../../ui/badge";
import { Button } from "../../ui/button";
import { ErrorBand, Skeleton, SuccessLine } from "../../ui/feedback";
import { TextField } from "../../ui/field";
import { SettingsCard } from "./settings-card";

export const defaultReviewModel = "gpt-5.5";
const efforts: ReviewEffort[] = ["low", "medium", "high"];

/** What "Save changes" sends: an empty model field means the default model. */
// eslint-disable-next-line react-refresh/only-export-components
export function reviewSettingsToSave(model: string, effort: ReviewEffort): ReviewSettings {
  const trimmed = model.trim();
  return { model: trimmed === "" ? defaultReviewModel : trimmed, effort };
}

export function CodeReviewCard() {
  const settings = useQuery(reviewSettingsQuery);
  return (
    <SettingsCard
      caption="Code review"
      heading="Codex review settings"
      badge={<Badge tone="slate">Codex CLI</Badge>}
      text="Pull request code reviews always run through the locally installed Codex CLI in a checked-out worktree. These settings are separate from the provider used for summaries and chat."
    >
      {settings.isLoading ? (
        <Skeleton label="Loading code review settings" className="h-20" />
      ) : settings.isError ? (
        <ErrorBand message={settings.error.message} onRetry={() => void settings.refetch()} retrying={settings.isFetching} />
      ) : (
        settings.data !== undefined && <CodeReviewForm key={JSON.stringify(settings.data)} saved={settings.data} />
      )}
    </SettingsCard>
  );
}

function CodeReviewForm({ saved }: { saved: ReviewSettings }) {
  const queryClient = useQueryClient();
  const [model, setModel] = useState(saved.model);
  const [effort, setEffort] = useState<ReviewEffort>(saved.effort);
  const save = useMutation({
    mutationFn: saveDesktopReviewSettings,
    onSuccess: async (stored) => {
      queryClient.setQueryData(queryKeys.reviewSettings, stored);
      await queryClient.invalidateQueries({ queryKey: queryKeys.reviewSettings });
    },
  });
  const toSave = reviewSettingsToSave(model, effort);
  const changed = toSave.model !== saved.model || toSave.effort !== saved.effort;
  return (
    <form
      className="space-y-4"
      onSubmit={(event) => {
        event.preventDefault();
        save.mutate(toSave);
      }}
    >
      <TextField
        label="Model"
        placeholder={defaultReviewModel}
        value={model}
        onChange={(event) => {
          setModel(event.target.value);
        }}
        autoComplete="off"
        spellCheck={false}
        help={`A Codex model your ChatGPT plan supports. Leave blank for ${defaultReviewModel}.`}
      />
      <fieldset className="space-y-1.5">
        <legend className="text-sm font-medium text-neutral-900">Reasoning effort</legend>
        <div className="flex gap-4">
          {efforts.map((value) => (
            <label key={value} className="flex items-center gap-1.5 text-sm text-neutral-800">
              <input
                type="radio"
                name="review-effort"
                value={value}
                checked={effort === value}
                onChange={() => {
                  setEffort(value);
                }}
                className="accent-indigo-600"
              />
              {value}
            </label>
          ))}
        </div>
      </fieldset>
      <Button type="submit" disabled={!changed} busy={save.isPending}>
        Save changes
      </Button>
      {save.isError && (
        <ErrorBand
          message={save.error.message}
          onRetry={() => {
            save.mutate(toSave);
          }}
          retrying={save.isPending}
        />
      )}
      {save.isSuccess && <SuccessLine>Code review settings saved.</SuccessLine>}
    </form>
  );
}
