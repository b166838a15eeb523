import { useQuery } from "@tanstack/react-query";
import { aiSettingsQuery } from "../../bridge/ai-settings";
import { isAiActive } from "./ai-availability";

/** Whether AI panels are active; every AI screen and runner asks this one hook. */
export function useAiActive(): boolean {
  const settings = useQuery(aiSettingsQuery);
  return isAiActive(settings.data);
}
