import { useNavigate, useParams } from "@tanstack/react-router";
import { PullRequestDetail } from "../features/pull-request/pull-request-detail";
import { useBoardFilterQuery, usePreviewFeatures } from "../state/local-stores";
import { Button } from "../ui/button";
import { ErrorPanel } from "../ui/feedback";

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
  const pullRequestId = useParams({ strict: false, select: (params: { pullRequestId?: string }) => params.pullRequestId ?? "" });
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
