import { Link } from "@tanstack/react-router";
import { ArrowLeft } from "lucide-react";
import { usePreviewFeatures } from "../../state/preferences";
import { buttonClasses } from "../../ui/styles";
import { AiModeCard } from "./ai-mode-card";
import { AppearanceCard } from "./appearance-card";
import { AttentionTimingCard } from "./attention-timing-card";
import { BackgroundActivityCard } from "./background-activity-card";
import { BackupCard } from "./backup-card";
import { DashboardGenerationCard } from "./dashboard-generation-card";
import { CodeReviewCard } from "./code-review-card";
import { ExperimentalCard } from "./experimental-card";
import { GithubConnectionCard } from "./github-connection-card";
import { MirrorsCard } from "./mirrors-card";

/** "/settings": every preference, one card per record. */
export function SettingsScreen() {
  const [features] = usePreviewFeatures();
  return (
    <main className="mx-auto w-full max-w-3xl space-y-5 px-6 py-8">
      <div className="flex flex-wrap items-end justify-between gap-3">
        <div className="space-y-1">
          <h1 className="text-xl font-semibold tracking-tight text-neutral-900">Settings</h1>
          <p className="text-sm text-neutral-500">Everything is stored locally on this machine.</p>
        </div>
        <nav className="flex items-center gap-2">
          <Link to="/onboarding" className={buttonClasses("ghost", "md")}>
            View onboarding
          </Link>
          <Link to="/" className={buttonClasses("secondary", "md")}>
            <ArrowLeft aria-hidden="true" className="size-4" />
            Back to dashboard
          </Link>
        </nav>
      </div>
      <GithubConnectionCard />
      <AttentionTimingCard />
      <BackgroundActivityCard />
      <AppearanceCard />
      <ExperimentalCard />
      <MirrorsCard />
      <AiModeCard />
      <DashboardGenerationCard />
      {features.codeReviewDetail && <CodeReviewCard />}
      <BackupCard />
    </main>
  );
}
