import { useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useCallback } from "react";
import {
  changeDesktopPreferences,
  preferencesQuery,
  useSaveDesktopPreferences,
  type PreviewFeatures,
  type ThemeChoice,
} from "../bridge/preferences";

export type { PreviewFeatures, ThemeChoice } from "../bridge/preferences";

export const noPreviewFeatures: PreviewFeatures = {
  pullRequestDetail: false,
  codeReviewDetail: false,
  automaticCodeReview: false,
  boardChat: false,
};

/** The board filter that onboarding and the dashboard's reset store: pull requests awaiting the user's review. */
export const defaultBoardFilterQuery = "is:open user-review-requested:@me";

/**
 * The code-review surfaces only make sense inside the detail screen, and the
 * background reviews only with the code-review surface, so a dependent switch
 * reads as off while the one it depends on is off. The core stores the record
 * by the same rule; applying it here too shows a change as it will be stored.
 */
export function normalisePreviewFeatures(value: PreviewFeatures): PreviewFeatures {
  const codeReviewDetail = value.pullRequestDetail && value.codeReviewDetail;
  return {
    pullRequestDetail: value.pullRequestDetail,
    codeReviewDetail,
    automaticCodeReview: codeReviewDetail && value.automaticCodeReview,
    boardChat: value.boardChat,
  };
}

/**
 * Whether the stored preferences are known. Until then the hooks below answer
 * the defaults, which nothing may act on: a screen that reads or writes with a
 * preference waits for this.
 */
export function usePreferencesLoaded(): boolean {
  return useQuery(preferencesQuery).data !== undefined;
}

/** The preview switches and a setter for one of them; the whole normalised record is saved. */
export function usePreviewFeatures(): [PreviewFeatures, (name: keyof PreviewFeatures, enabled: boolean) => Promise<void>] {
  const queryClient = useQueryClient();
  const features = useQuery(preferencesQuery).data?.previews ?? noPreviewFeatures;
  const { mutateAsync } = useSaveDesktopPreferences();
  const setFeature = useCallback(
    async (name: keyof PreviewFeatures, enabled: boolean) => {
      // The cached record, which already holds a change still being saved.
      const current = queryClient.getQueryData(preferencesQuery.queryKey)?.previews ?? noPreviewFeatures;
      await mutateAsync({ previews: normalisePreviewFeatures({ ...current, [name]: enabled }) });
    },
    [queryClient, mutateAsync],
  );
  return [features, setFeature];
}

/**
 * The board filter query ("" for no filter) and its setter, which saves the
 * text trimmed, and nothing when only spaces differ: a new filter makes the
 * core sync.
 */
export function useBoardFilterQuery(): [string, (query: string) => Promise<void>] {
  const query = useQuery(preferencesQuery).data?.boardFilterQuery ?? "";
  const { mutateAsync } = useSaveDesktopPreferences();
  const setQuery = useCallback(
    async (next: string) => {
      const trimmed = next.trim();
      if (trimmed !== query) await mutateAsync({ boardFilterQuery: trimmed });
    },
    [query, mutateAsync],
  );
  return [query, setQuery];
}

/** Whether closing the window keeps the app running in the tray. */
export function useRunInBackground(): [boolean, (enabled: boolean) => Promise<void>] {
  const enabled = useQuery(preferencesQuery).data?.runInBackground ?? true;
  const { mutateAsync } = useSaveDesktopPreferences();
  const setEnabled = useCallback(
    async (next: boolean) => {
      await mutateAsync({ runInBackground: next });
    },
    [mutateAsync],
  );
  return [enabled, setEnabled];
}

/** Whether the core notifies the desktop when a pull request becomes the user's move. */
export function useNotifyWhenMyMove(): [boolean, (enabled: boolean) => Promise<void>] {
  const enabled = useQuery(preferencesQuery).data?.notifyWhenMyMove ?? true;
  const { mutateAsync } = useSaveDesktopPreferences();
  const setEnabled = useCallback(
    async (next: boolean) => {
      await mutateAsync({ notifyWhenMyMove: next });
    },
    [mutateAsync],
  );
  return [enabled, setEnabled];
}

/** The window's theme choice ("system" until the stored one is known) and its setter. */
export function useThemeChoice(): [ThemeChoice, (theme: ThemeChoice) => Promise<void>] {
  const theme = useQuery(preferencesQuery).data?.theme ?? "system";
  const { mutateAsync } = useSaveDesktopPreferences();
  const setTheme = useCallback(
    async (next: ThemeChoice) => {
      await mutateAsync({ theme: next });
    },
    [mutateAsync],
  );
  return [theme, setTheme];
}

/** Gives a user without a board filter the default one; a filter of their own stays. */
export async function storeDefaultBoardFilterUnlessSet(queryClient: QueryClient): Promise<void> {
  // The cached record is the store's: every save here replaces it.
  const stored = await queryClient.query({ ...preferencesQuery, staleTime: "static" });
  if (stored.boardFilterQuery === "") await changeDesktopPreferences(queryClient, { boardFilterQuery: defaultBoardFilterQuery });
}
