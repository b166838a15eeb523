import { useNavigate } from "@tanstack/react-router";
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
 * "/pull-requests/$pullRequestId". The local detail surface is not part of the
 * app yet, so the address explains itself and leads back to the board whether
 * or not the "Pull request detail" preview is switched on.
 */
export function PullRequestScreen() {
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

export function NotFoundScreen() {
  return (
    <main>
      <ErrorPanel title="Page not found" detail="This address does not lead to a screen of the app." action={<BackToDashboard />} />
    </main>
  );
}
