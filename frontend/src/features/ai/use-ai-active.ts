import { useQuery } from "@tanstack/react-query";
import { aiSettingsQuery } from "../../bridge/ai-settings";
import { aiActivity, type AiActivity } from "./ai-availability";

/**
 * Where AI stands; every AI screen and runner asks this one hook. Only
 * "active" shows AI panels or lets a runner act, only "inactive" says AI is
 * off, and "unknown" (the settings are not read yet) shows neither.
 */
export function useAiActive(): AiActivity {
  return aiActivity(useQuery(aiSettingsQuery));
}
