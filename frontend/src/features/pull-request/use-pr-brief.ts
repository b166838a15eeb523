import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { aiSettingsQuery } from "../../bridge/ai-settings";
import { aiPrBriefQuery, generateDesktopAiPrBrief, type PrBriefResult } from "../../bridge/pull-request";
import { queryKeys } from "../../bridge/query-keys";
import { aiActivity, type AiActivity } from "../ai";

export interface PrBriefState {
  /** The AI settings or the cached brief are still loading. */
  loading: boolean;
  /** "unknown" after a failed settings read too: then nothing of AI is offered, not even "off". */
  ai: AiActivity;
  brief: PrBriefResult | undefined;
  generating: boolean;
  /** The last generation's failure, until the next attempt. */
  failure: string | undefined;
  /** The cached brief could not be read. */
  readFailure: string | undefined;
  generate: () => void;
}

/** The brief of one pull request: read while AI is active, generated on request, the result replacing the cache. */
export function usePrBrief(pullRequestId: string, scope: string): PrBriefState {
  const queryClient = useQueryClient();
  const settings = useQuery(aiSettingsQuery);
  const ai = aiActivity(settings);
  const aiActive = ai === "active";
  const brief = useQuery({ ...aiPrBriefQuery(pullRequestId, scope), enabled: aiActive });
  const generation = useMutation({
    mutationFn: () => generateDesktopAiPrBrief(pullRequestId, scope),
    onSuccess: (result) => {
      queryClient.setQueryData(queryKeys.aiPrBrief(pullRequestId, scope.trim()), result);
    },
  });
  return {
    loading: settings.isPending || (aiActive && brief.isPending),
    ai,
    brief: brief.data ?? undefined,
    generating: generation.isPending,
    failure: generation.error?.message,
    readFailure: brief.error?.message,
    generate: () => {
      generation.mutate();
    },
  };
}
