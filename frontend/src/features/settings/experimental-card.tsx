import { useState } from "react";
import { usePreferencesLoaded, usePreviewFeatures, type PreviewFeatures } from "../../state/preferences";
import { SwitchRow } from "../../ui/switch";
import { SettingsCard } from "./settings-card";

export function ExperimentalCard() {
  const [features, saveFeature] = usePreviewFeatures();
  // Switching before the stored switches are known would save the defaults over them.
  const loaded = usePreferencesLoaded();
  const [failure, setFailure] = useState<string>();
  const setFeature = (name: keyof PreviewFeatures, enabled: boolean) => {
    setFailure(undefined);
    saveFeature(name, enabled).catch((error: unknown) => {
      setFailure(error instanceof Error ? error.message : String(error));
    });
  };
  return (
    <SettingsCard
      caption="Experimental"
      heading="Preview surfaces"
      text="These surfaces are off by default while their workflows settle. Turn on only the pieces you want to try locally."
    >
      <div className="space-y-4">
        <SwitchRow
          label="Pull request detail"
          description="Allow dashboard cards and direct pull request links to open the local detail surface."
          checked={features.pullRequestDetail}
          onCheckedChange={(enabled) => {
            setFeature("pullRequestDetail", enabled);
          }}
          disabled={!loaded}
        />
        <div className="space-y-4 border-l-2 border-neutral-100 pl-4">
          <SwitchRow
            label="Code review and diff"
            description="Show the Codex review controls, saved findings, and local diff inside pull request details."
            checked={features.codeReviewDetail}
            onCheckedChange={(enabled) => {
              setFeature("codeReviewDetail", enabled);
            }}
            disabled={!loaded || !features.pullRequestDetail}
          />
          <SwitchRow
            label="Review cards in background"
            description="Run a code review after every code change for every open pull request on the board. This can consume a lot of tokens."
            checked={features.automaticCodeReview}
            onCheckedChange={(enabled) => {
              setFeature("automaticCodeReview", enabled);
            }}
            disabled={!loaded || !features.codeReviewDetail}
          />
        </div>
        <SwitchRow
          label="Board chat"
          description="Show the “Ask about your board” button in the dashboard’s header when AI mode is also enabled."
          checked={features.boardChat}
          onCheckedChange={(enabled) => {
            setFeature("boardChat", enabled);
          }}
          disabled={!loaded}
        />
        {failure !== undefined && (
          <p role="alert" className="text-sm text-rose-600">
            {failure}
          </p>
        )}
      </div>
    </SettingsCard>
  );
}
