import { useNavigate, useParams } from "@tanstack/react-router";
import { PullRequestDetail } from "../features/pull-request/pull-request-detail";
import { SnoozeDialogHost } from "../features/snooze";
import { useBoardFilterQuery, usePreferencesLoaded, usePreviewFeatures } from "../state/preferences";
import { Button } from "../ui/button";
import { ErrorPanel, Skeleton } from "../ui/feedback";

function BackToDashboard() {
  const navigate = useNavigate();
  return (
    <Button variant="primary" onClick={() => void navigate({ to: "/" })}>
      Back to dashboard
    </Button>
  );
}

/**
 * "/pull-requests/$pullRequestId": the detail view of one pull request of the
 * board, scoped by the board filter. Behind the "Pull request detail" preview;
 * without it the address explains itself and leads back to the board.
 */
export function PullRequestScreen() {
  const [features] = usePreviewFeatures();
  const [scope] = useBoardFilterQuery();
  const loaded = usePreferencesLoaded();
  const pullRequestId = useParams({ strict: false, select: (params: { pullRequestId?: string }) => params.pullRequestId ?? "" });
  // Neither the preview switch nor the scope is known yet: no verdict, no read.
  if (!loaded) {
    return (
      <main className="mx-auto w-full max-w-6xl p-6">
        <Skeleton label="Loading pull request details" className="h-96" />
      </main>
    );
  }
  if (!features.pullRequestDetail || pullRequestId === "") {
    return (
      <main>
        <ErrorPanel
          title="Pull request not available"
          detail="Return to the dashboard to view pull requests on your board."
          action={<BackToDashboard />}
        />
      </main>
    );
  }
  return (
    <main className="mx-auto w-full max-w-6xl p-6">
      <PullRequestDetail pullRequestId={pullRequestId} scope={scope} />
      <SnoozeDialogHost />
    </main>
  );
}

export function NotFoundScreen() {
  return (
    <main>
      <ErrorPanel title="Page not found" detail="This address does not lead to a screen of the app." action={<BackToDashboard />} />
    </main>
  );
}
