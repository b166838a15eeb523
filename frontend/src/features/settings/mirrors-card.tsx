import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Trash2 } from "lucide-react";
import { deleteDesktopMirrors, mirrorStatusQuery, type MirrorStatus } from "../../bridge/mirrors";
import { queryKeys } from "../../bridge/query-keys";
import { Badge } from "../../ui/badge";
import { Button } from "../../ui/button";
import { ErrorBand, Skeleton } from "../../ui/feedback";
import { SettingsCard } from "./settings-card";

export function MirrorsCard() {
  const status = useQuery(mirrorStatusQuery);
  const badge =
    status.data === undefined ? undefined : status.data.gitAvailable ? (
      <Badge tone="emerald">git ready</Badge>
    ) : (
      <Badge tone="amber">git not found</Badge>
    );
  return (
    <SettingsCard
      caption="Local repository mirrors"
      heading="Full-file code context for AI briefs"
      badge={badge}
      text="When git is installed, the app keeps a small local mirror of each repository you open a brief for, so the AI brief can show the code as it stands at the head commit around each review thread. Mirrors are created on demand and never store your GitHub token."
    >
      {status.isLoading ? (
        <Skeleton label="Loading mirror status" className="h-20" />
      ) : status.isError ? (
        <ErrorBand message={status.error.message} onRetry={() => void status.refetch()} retrying={status.isFetching} />
      ) : (
        status.data !== undefined && <MirrorList status={status.data} />
      )}
    </SettingsCard>
  );
}

function MirrorList({ status }: { status: MirrorStatus }) {
  const queryClient = useQueryClient();
  const remove = useMutation({
    mutationFn: deleteDesktopMirrors,
    onSuccess: () => queryClient.invalidateQueries({ queryKey: queryKeys.mirrorStatus }),
  });
  if (!status.gitAvailable) {
    return <p className="text-sm text-neutral-600">Install git and restart the app to enable local repository mirrors.</p>;
  }
  return (
    <div className="space-y-3">
      <p className="text-sm text-neutral-600">Using {status.gitVersion}.</p>
      <div className="space-y-2">
        <h3 className="text-sm font-medium text-neutral-900">Mirrors ({status.mirrors.length})</h3>
        {status.mirrors.length === 0 ? (
          <p className="text-sm text-neutral-500">No mirrors yet. Generating a brief creates one for that pull request's repository.</p>
        ) : (
          <ul aria-label="Mirrors" className="divide-y divide-neutral-100 rounded-md border border-neutral-200">
            {status.mirrors.map((mirror) => (
              <li key={mirror.repository} className="flex items-center justify-between gap-3 px-3 py-2 text-sm">
                <span className="min-w-0 truncate font-mono text-xs text-neutral-800">{mirror.repository}</span>
                <span className="shrink-0 text-neutral-500 tabular-nums">{mirror.size}</span>
              </li>
            ))}
          </ul>
        )}
      </div>
      <Button
        variant="secondary"
        onClick={() => {
          remove.mutate();
        }}
        busy={remove.isPending}
        disabled={status.mirrors.length === 0}
        icon={<Trash2 aria-hidden="true" className="size-4" />}
      >
        Delete all mirrors
      </Button>
      {remove.isError && (
        <ErrorBand
          message={remove.error.message}
          onRetry={() => {
            remove.mutate();
          }}
          retrying={remove.isPending}
        />
      )}
    </div>
  );
}
