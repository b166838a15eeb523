import { useQuery } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { useState } from "react";
import { aiSettingsQuery } from "../../bridge/ai-settings";
import { boardQuery } from "../../bridge/board";
import { useBoardFilterQuery, usePreferencesLoaded } from "../../state/preferences";
import { Button } from "../../ui/button";
import { ErrorBand } from "../../ui/feedback";
import { Spinner } from "../../ui/spinner";
import {
  AiCallWaitText,
  backgroundProgressText,
  isAiActive,
  useAiProgress,
  useDashboardRegenerating,
  useRegenerateDashboard,
} from "../ai";
import { SettingsCard } from "./settings-card";

/** Forces a fresh dashboard now, for the board as the stored filter holds it. */
export function DashboardGenerationCard() {
  const settings = useQuery(aiSettingsQuery);
  const [storedQuery] = useBoardFilterQuery();
  const preferencesLoaded = usePreferencesLoaded();
  const board = useQuery({ ...boardQuery(storedQuery), enabled: preferencesLoaded });
  const regenerateDashboard = useRegenerateDashboard();
  const progress = useAiProgress();
  const navigate = useNavigate();
  const [refusal, setRefusal] = useState<string>();

  const aiActive = !settings.isError && isAiActive(settings.data);
  const loading = settings.isLoading || !preferencesLoaded || board.isLoading;
  const noItems = board.data?.digest.items.length === 0;
  const working = progress.kind === "dashboard" || progress.kind === "brief";
  // Only the forced dashboard is this card's own call; the core's background
  // pass says how it stands through the sync status instead.
  const regenerating = useDashboardRegenerating();

  const regenerate = () => {
    setRefusal(undefined);
    try {
      regenerateDashboard(board.data?.digest);
    } catch (failure) {
      setRefusal(failure instanceof Error ? failure.message : String(failure));
      return;
    }
    void navigate({ to: "/" });
  };

  return (
    <SettingsCard caption="Dashboard generation" heading="Hard regenerate dashboard">
      <div className="space-y-3">
        {working ? (
          <p role="status" className="flex items-center gap-2 text-sm text-neutral-600">
            <Spinner />
            {regenerating ? (
              <AiCallWaitText fallback={backgroundProgressText(progress)} />
            ) : (
              backgroundProgressText(progress)
            )}
          </p>
        ) : (
          <Button variant="secondary" disabled={!aiActive || loading || noItems} onClick={regenerate}>
            Hard regenerate dashboard
          </Button>
        )}
        {refusal !== undefined && <ErrorBand message={refusal} />}
        {progress.kind === "error" && <ErrorBand message={backgroundProgressText(progress)} />}
      </div>
    </SettingsCard>
  );
}
