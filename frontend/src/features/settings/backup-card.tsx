import { useMutation } from "@tanstack/react-query";
import { DatabaseBackup, TriangleAlert } from "lucide-react";
import { createDesktopSqliteBackup } from "../../bridge/backup";
import { Button } from "../../ui/button";
import { ErrorBand, SuccessLine } from "../../ui/feedback";
import { SettingsCard } from "./settings-card";

export function BackupCard() {
  const backup = useMutation({ mutationFn: createDesktopSqliteBackup });
  return (
    <SettingsCard
      caption="Data & backup"
      heading="SQLite backup"
      text="Create a plain SQLite backup of the local reviewer database. This does not include your GitHub token, which is stored separately from the reviewer database."
    >
      <div className="space-y-3">
        <Button
          onClick={() => {
            backup.mutate();
          }}
          busy={backup.isPending}
          icon={<DatabaseBackup aria-hidden="true" className="size-4" />}
        >
          Create backup
        </Button>
        <p className="flex gap-2 rounded-md border border-amber-200 bg-amber-50 px-3 py-2 text-sm text-amber-800">
          <TriangleAlert aria-hidden="true" className="mt-0.5 size-4 shrink-0" />
          This SQLite backup is not encrypted. It can contain repository names, PR titles, comments, review activity, and
          your local board state. You are responsible for storing it safely.
        </p>
        {backup.isError && (
          <ErrorBand message={backup.error.message} onRetry={() => {
            backup.mutate();
          }} retrying={backup.isPending} />
        )}
        {backup.data !== undefined && (
          <SuccessLine>
            Created {backup.data.filename}
            {backup.data.path !== "" ? (
              <>
                {" at "}
                <span className="font-mono text-xs break-all">{backup.data.path}</span>
              </>
            ) : (
              "."
            )}
          </SuccessLine>
        )}
      </div>
    </SettingsCard>
  );
}
