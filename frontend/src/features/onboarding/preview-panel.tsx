import { Bot, Check, Database, Filter, KeyRound, MessageSquare, Minus } from "lucide-react";
import type { ReactNode } from "react";
import type { GithubSettingsStatus } from "../../bridge/github-settings";
import { defaultBoardFilterQuery } from "../../state/preferences";
import { Badge } from "../../ui/badge";
import { vaultDisplayName } from "../settings/token-storage";
import type { PreviewPanelKind } from "./slides";

function Panel({ title, children }: { title: string; children: ReactNode }) {
  return (
    <aside aria-hidden="true" className="rounded-lg border border-border bg-neutral-100/60 p-5">
      <p className="mb-3 text-xs font-semibold tracking-wide text-neutral-500 uppercase">{title}</p>
      <div className="space-y-3">{children}</div>
    </aside>
  );
}

function Row({ label, value }: { label: string; value: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-3 rounded-md bg-surface px-3 py-2 text-sm shadow-xs">
      <span className="text-neutral-700">{label}</span>
      {value}
    </div>
  );
}

/** A checklist item's need; ticked only once the saved settings satisfy it. */
function Need({ need, satisfied }: { need: "required" | "recommended"; satisfied: boolean }) {
  const tone = satisfied ? "emerald" : need === "required" ? "rose" : "amber";
  return (
    <Badge tone={tone}>
      {satisfied && <Check className="size-3" />}
      {need}
    </Badge>
  );
}

/**
 * The decorative illustration beside each onboarding slide; the setup
 * checklist reflects `setup`, the saved GitHub settings (none yet: nothing ticked).
 */
export function PreviewPanel({ kind, setup }: { kind: PreviewPanelKind; setup?: GithubSettingsStatus | undefined }) {
  switch (kind) {
    case "dashboard":
      return (
        <Panel title="Preview: your dashboard">
          <div className="space-y-2 rounded-md border-l-4 border-indigo-500 bg-surface p-3 shadow-xs">
            <Badge tone="indigo">Your move</Badge>
            <p className="text-xs text-neutral-500">octo-org/web-app #482</p>
            <p className="text-sm font-medium text-neutral-900">Cache the session lookup on sign-in</p>
            <p className="text-xs text-neutral-500">+142 / −37 · 2 new commits since your review · waiting 6h</p>
          </div>
        </Panel>
      );
    case "board-filter":
      return (
        <Panel title="Board filter">
          <div className="flex items-center gap-2 rounded-md bg-surface px-3 py-2 font-mono text-xs text-neutral-800 shadow-xs">
            <Filter className="size-3.5 text-neutral-400" />
            {defaultBoardFilterQuery}
          </div>
          <p className="text-sm text-neutral-600">Only pull requests the filter matches reach the board.</p>
        </Panel>
      );
    case "code-review":
      return (
        <Panel title="Code review">
          <Badge tone="violet">Codex only</Badge>
          <div className="grid gap-2 sm:grid-cols-2">
            <div className="rounded-md bg-surface p-3 text-xs shadow-xs">
              <p className="mb-1 flex items-center gap-1 font-medium text-neutral-800">
                <MessageSquare className="size-3.5" /> reviewer
              </p>
              <p className="text-neutral-600">Should this retry on a timeout?</p>
            </div>
            <div className="rounded-md border border-violet-200 bg-surface p-3 text-xs shadow-xs">
              <p className="mb-1 flex items-center gap-1 font-medium text-neutral-800">
                <Bot className="size-3.5" /> Codex
              </p>
              <p className="text-neutral-600">The error branch leaves the lock held.</p>
            </div>
          </div>
          <p className="text-sm text-neutral-600">Optional background reviews run after code changes.</p>
        </Panel>
      );
    case "storage":
      return (
        <Panel title="Local storage boundary">
          <Row label="GitHub token" value={<span className="flex items-center gap-1 text-xs text-neutral-600"><KeyRound className="size-3.5" />{vaultDisplayName}</span>} />
          <Row label="Repository list" value={<span className="text-xs text-neutral-600">Local app config</span>} />
          <Row label="PR cache and board state" value={<span className="flex items-center gap-1 text-xs text-neutral-600"><Database className="size-3.5" />Local SQLite cache</span>} />
        </Panel>
      );
    case "checklist":
      return (
        <Panel title="Setup checklist">
          <Row label="Read-only GitHub token" value={<Need need="required" satisfied={setup?.tokenConfigured === true} />} />
          <Row label="Repositories to track" value={<Need need="required" satisfied={(setup?.repositories.length ?? 0) > 0} />} />
          <Row label="Your GitHub username" value={<Need need="recommended" satisfied={setup?.viewerLogin !== undefined} />} />
          <Row label="AI provider" value={<Badge tone="neutral"><Minus className="size-3" />optional</Badge>} />
        </Panel>
      );
  }
}
