import { queryOptions } from "@tanstack/react-query";
import { z } from "zod";
import { invoke } from "./invoke";
import { queryKeys } from "./query-keys";
import { absentOr } from "./result-shape";

export const onboardingStateSchema = z.strictObject({
  version: z.number(),
  completedAt: absentOr(z.string()),
  introSkippedAt: absentOr(z.string()),
});
export type OnboardingState = z.infer<typeof onboardingStateSchema>;

export function getDesktopOnboardingState(): Promise<OnboardingState> {
  return invoke("getDesktopOnboardingState", {}, onboardingStateSchema);
}

export function saveDesktopOnboardingState(state: OnboardingState): Promise<OnboardingState> {
  return invoke("saveDesktopOnboardingState", { ...state }, onboardingStateSchema);
}

export const onboardingStateQuery = queryOptions({
  queryKey: queryKeys.onboardingState,
  queryFn: getDesktopOnboardingState,
});
