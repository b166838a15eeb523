import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useState, type SyntheticEvent } from "react";
import {
  attentionSettingsQuery,
  saveDesktopAttentionSettings,
  type AttentionThresholds,
} from "../../bridge/attention-settings";
import { queryKeys } from "../../bridge/query-keys";
import { Button } from "../../ui/button";
import { ErrorBand, Skeleton } from "../../ui/feedback";
import { TextField } from "../../ui/field";
import { SettingsCard } from "./settings-card";
import { isValidThresholds, parseWholeHours, thresholdsMessage } from "./thresholds";

const savedNoticeMs = 2_500;

export function AttentionTimingCard() {
  const thresholds = useQuery(attentionSettingsQuery);
  return (
    <SettingsCard
      caption="Attention timing"
      heading="Wait-time thresholds"
      text="How long a pull request may sit on one party's turn before the dashboard flags its wait. A card is tagged “aging” once the wait is elevated, and “stalled” — and moved into the Stalled filter — once it is overdue."
    >
      {thresholds.isLoading ? (
        <Skeleton label="Loading saved settings" className="h-24" />
      ) : thresholds.isError ? (
        <ErrorBand message={thresholds.error.message} onRetry={() => void thresholds.refetch()} retrying={thresholds.isFetching} />
      ) : (
        thresholds.data !== undefined && <ThresholdsForm saved={thresholds.data} />
      )}
    </SettingsCard>
  );
}

function ThresholdsForm({ saved }: { saved: AttentionThresholds }) {
  const queryClient = useQueryClient();
  const [elevatedText, setElevatedText] = useState(String(saved.elevatedAfterHours));
  const [overdueText, setOverdueText] = useState(String(saved.overdueAfterHours));
  const [filledFrom, setFilledFrom] = useState(saved);
  const [touched, setTouched] = useState(false);
  const [savedNotice, setSavedNotice] = useState(false);

  if (saved !== filledFrom) {
    setFilledFrom(saved);
    setElevatedText(String(saved.elevatedAfterHours));
    setOverdueText(String(saved.overdueAfterHours));
  }

  const save = useMutation({
    mutationFn: saveDesktopAttentionSettings,
    onSuccess: async (stored) => {
      queryClient.setQueryData(queryKeys.attentionSettings, stored);
      setSavedNotice(true);
      await Promise.all(
        [queryKeys.reviewerInboxAll, queryKeys.pullRequestAll, queryKeys.boardAll].map((queryKey) =>
          queryClient.invalidateQueries({ queryKey }),
        ),
      );
    },
  });

  useEffect(() => {
    if (!savedNotice) return;
    const timer = setTimeout(() => {
      setSavedNotice(false);
    }, savedNoticeMs);
    return () => {
      clearTimeout(timer);
    };
  }, [savedNotice]);

  const elevated = parseWholeHours(elevatedText);
  const overdue = parseWholeHours(overdueText);
  const valid = isValidThresholds(elevated, overdue);
  const changed = elevated !== saved.elevatedAfterHours || overdue !== saved.overdueAfterHours;
  const submit = (event: SyntheticEvent) => {
    event.preventDefault();
    if (valid && changed && !save.isPending) save.mutate({ elevatedAfterHours: elevated, overdueAfterHours: overdue });
  };

  return (
    <form className="space-y-4" onSubmit={submit} noValidate>
      <div className="grid gap-4 sm:grid-cols-2">
        <TextField
          label="Elevated after (hours)"
          inputMode="numeric"
          value={elevatedText}
          onChange={(event) => {
            setElevatedText(event.target.value);
          }}
          onBlur={() => {
            setTouched(true);
          }}
          aria-invalid={touched && !valid}
        />
        <TextField
          label="Overdue after (hours)"
          inputMode="numeric"
          value={overdueText}
          onChange={(event) => {
            setOverdueText(event.target.value);
          }}
          onBlur={() => {
            setTouched(true);
          }}
          aria-invalid={touched && !valid}
        />
      </div>
      {touched && !valid && <p className="text-sm text-rose-600">{thresholdsMessage}</p>}
      {save.isError && (
        <ErrorBand
          message={save.error.message}
          onRetry={() => {
            save.mutate({ elevatedAfterHours: elevated, overdueAfterHours: overdue });
          }}
          retrying={save.isPending}
        />
      )}
      <div className="flex items-center gap-3">
        <Button type="submit" variant="primary" busy={save.isPending} disabled={!valid || !changed}>
          Save changes
        </Button>
        {savedNotice && (
          <span role="status" className="text-sm font-medium text-emerald-700">
            Saved
          </span>
        )}
      </div>
    </form>
  );
}
