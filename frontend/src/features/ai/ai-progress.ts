import { useSyncExternalStore } from "react";
import type { AiProgress } from "./background-ai-runner";

// One app-wide value, shared by the dashboard header and Settings.
let current: AiProgress = { kind: "idle" };
const listeners = new Set<() => void>();

export function readAiProgress(): AiProgress {
  return current;
}

export function setAiProgress(progress: AiProgress): void {
  current = progress;
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function useAiProgress(): AiProgress {
  return useSyncExternalStore(subscribe, readAiProgress, readAiProgress);
}
