import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useId, useRef, useState } from "react";
import { pullRequestNotesQuery, saveDesktopPullRequestNotes } from "../../bridge/pull-request";
import { queryKeys } from "../../bridge/query-keys";
import { Button } from "../../ui/button";
import { ErrorBand, Skeleton } from "../../ui/feedback";
import { inputClasses } from "../../ui/styles";
import { Markdown } from "../markdown/markdown";
import { notesChanged, notesRefusal, notesToSave } from "./detail-text";

/**
 * The user's private notes. The editor closes only once a save succeeded: a
 * failed save keeps the typed text with the failure and a way to try again.
 */
export function NotesCard({ pullRequestId, scope }: { pullRequestId: string; scope: string }) {
  const queryClient = useQueryClient();
  const notes = useQuery(pullRequestNotesQuery(pullRequestId, scope));
  const saved = notes.data?.notes ?? "";
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState("");
  const [refusal, setRefusal] = useState<string>();
  const fieldId = useId();
  // Closing the editor hands the keyboard back to the Add or Edit button it replaced.
  const section = useRef<HTMLElement>(null);
  const closedByUser = useRef(false);
  useEffect(() => {
    if (editing || !closedByUser.current) return;
    closedByUser.current = false;
    section.current?.querySelector<HTMLButtonElement>(`#${CSS.escape(fieldId)}-toggle`)?.focus();
  }, [editing, fieldId]);

  // Newly saved notes (from this editor or elsewhere) replace the draft.
  const lastSaved = useRef<string | undefined>(undefined);
  useEffect(() => {
    if (notes.data === undefined) return;
    if (lastSaved.current !== undefined && lastSaved.current !== notes.data.notes) {
      setDraft(notes.data.notes);
      setEditing(false);
    }
    lastSaved.current = notes.data.notes;
  }, [notes.data]);

  const save = useMutation({
    mutationFn: (text: string) => saveDesktopPullRequestNotes(pullRequestId, text, scope),
    onSuccess: (result) => {
      queryClient.setQueryData(queryKeys.pullRequestNotes(pullRequestId, scope.trim()), result);
      closedByUser.current = true;
      setEditing(false);
    },
  });

  const submit = () => {
    const tooLong = notesRefusal(draft);
    setRefusal(tooLong);
    if (tooLong !== undefined) return;
    save.mutate(notesToSave(draft));
  };

  return (
    <section ref={section} aria-labelledby={`${fieldId}-heading`} className="space-y-3 rounded-lg border border-border bg-surface p-5 shadow-xs">
      <div className="flex items-center justify-between gap-2">
        <h3 id={`${fieldId}-heading`} className="text-sm font-semibold text-neutral-900">
          Notes
        </h3>
        {!editing && notes.data !== undefined && (
          <Button
            id={`${fieldId}-toggle`}
            size="sm"
            aria-label={saved === "" ? "Add notes" : "Edit notes"}
            onClick={() => {
              setDraft(saved);
              save.reset();
              setRefusal(undefined);
              setEditing(true);
            }}
          >
            {saved === "" ? "Add" : "Edit"}
          </Button>
        )}
      </div>
      {notes.isPending && <Skeleton className="h-10" />}
      {notes.isError && <ErrorBand message={notes.error.message} onRetry={() => void notes.refetch()} retrying={notes.isFetching} />}
      {editing ? (
        <div className="space-y-2">
          <label htmlFor={fieldId} className="sr-only">
            Notes
          </label>
          <textarea
            id={fieldId}
            // The editor opens from the Add or Edit button, which it replaces: the typing goes here.
            autoFocus
            rows={5}
            className={inputClasses}
            placeholder="Add private notes for this PR."
            value={draft}
            onChange={(event) => {
              setDraft(event.target.value);
            }}
          />
          {(refusal ?? save.error?.message) !== undefined && (
            <ErrorBand message={refusal ?? save.error?.message ?? ""} onRetry={submit} retrying={save.isPending} />
          )}
          <div className="flex justify-end gap-2">
            <Button
              size="sm"
              variant="ghost"
              onClick={() => {
                setDraft(saved);
                save.reset();
                setRefusal(undefined);
                closedByUser.current = true;
                setEditing(false);
              }}
            >
              Discard
            </Button>
            <Button size="sm" variant="primary" busy={save.isPending} disabled={!notesChanged(draft, saved)} onClick={submit}>
              Save
            </Button>
          </div>
        </div>
      ) : (
        saved !== "" && <Markdown>{saved}</Markdown>
      )}
    </section>
  );
}
