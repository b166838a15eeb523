import { useQuery } from "@tanstack/react-query";
import { Fragment } from "react";
import { codexInstallationQuery, type CodexInstallation } from "../../bridge/codex";
import { ErrorBand } from "../../ui/feedback";
import { codexNotFoundText, codexUsingText } from "./ai-mode-texts";

const codeClasses = "rounded bg-neutral-100 px-1 font-mono text-[0.85em]";

/** Which Codex CLI the app would run, as the core found it when this line appeared. */
export function CodexInstallationLine() {
  const installation = useQuery(codexInstallationQuery);
  if (installation.isError) {
    return (
      <ErrorBand
        message={installation.error.message}
        onRetry={() => void installation.refetch()}
        retrying={installation.isFetching}
      />
    );
  }
  if (installation.data === undefined) {
    return (
      <p role="status" className="text-sm text-neutral-500">
        Looking for the Codex CLI…
      </p>
    );
  }
  return <InstallationReport installation={installation.data} />;
}

function InstallationReport({ installation }: { installation: CodexInstallation }) {
  if (!installation.found) {
    return (
      <div className="space-y-1.5 text-sm">
        <p className="text-amber-700">
          <WithCode text={codexNotFoundText} />
        </p>
        <p className="text-xs text-neutral-500">Folders searched, in order:</p>
        <ul aria-label="Folders searched" className="space-y-0.5 font-mono text-xs text-neutral-600">
          {installation.searched.map((folder, index) => (
            // The inherited PATH may name a folder twice.
            <li key={`${String(index)}:${folder}`} className="break-all">
              {folder}
            </li>
          ))}
        </ul>
      </div>
    );
  }
  // A program that did not even say its version is described by the problem
  // sentence alone, which names its path.
  const using = installation.version !== undefined || installation.problem === undefined;
  return (
    <div className="space-y-1 text-sm">
      {using && <p className="break-all text-neutral-600">{codexUsingText(installation.version, installation.path)}</p>}
      {installation.problem !== undefined && (
        <p className="text-amber-700">
          <WithCode text={installation.problem} />
        </p>
      )}
    </div>
  );
}

/** A sentence whose `backticked` parts are commands, shown as code. */
function WithCode({ text }: { text: string }) {
  const parts = text.split("`");
  // An unpaired backtick leaves an even number of parts: the text stays as it is.
  if (parts.length % 2 === 0) return <>{text}</>;
  return (
    <>
      {parts.map((part, index) =>
        index % 2 === 1 ? (
          <code key={index} className={codeClasses}>
            {part}
          </code>
        ) : (
          <Fragment key={index}>{part}</Fragment>
        ),
      )}
    </>
  );
}
