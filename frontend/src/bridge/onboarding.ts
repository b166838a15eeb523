import { queryOptions } from "@tanstack/react-query";
import { invoke } from "./invoke";
import { queryKeys } from "./query-keys";

export interface OnboardingState {
  version: number;
  completedAt?: string;
  introSkippedAt?: string;
}

export function getDesktopOnboardingState(): Promise<OnboardingState> {
  return invoke<OnboardingState>("getDesktopOnboardingState");
}

export function saveDesktopOnboardingState(state: OnboardingState): Promise<OnboardingState> {
  return invoke<OnboardingState>("saveDesktopOnboardingState", { ...state });
}

export const onboardingStateQuery = queryOptions({
  queryKey: queryKeys.onboardingState,
  queryFn: getDesktopOnboardingState,
});
