import { useQuery } from "@tanstack/react-query";
import { githubSettingsQuery } from "../../bridge/github-settings";
import { ErrorBand, Skeleton } from "../../ui/feedback";
import { GithubQuota } from "./github-quota";
import { GithubSettingsForm } from "./github-settings-form";
import { SettingsCard } from "./settings-card";
import { tokenStorageSentence } from "./token-storage";

export function GithubConnectionCard() {
  const settings = useQuery(githubSettingsQuery);
  return (
    <SettingsCard
      caption="GitHub connection"
      heading="Token and repositories"
      text={settings.data === undefined ? undefined : tokenStorageSentence(settings.data.storage)}
    >
      {settings.isLoading ? (
        <Skeleton label="Loading saved settings" className="h-64" />
      ) : settings.isError ? (
        <ErrorBand message={settings.error.message} onRetry={() => void settings.refetch()} retrying={settings.isFetching} />
      ) : (
        <>
          <GithubSettingsForm variant="settings" />
          <GithubQuota />
        </>
      )}
    </SettingsCard>
  );
}
