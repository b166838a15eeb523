import { useCallback, useSyncExternalStore } from "react";
import { browserStorage, createLocalStore, type LocalStore, type LocalStoreCodec } from "./local-store";

/** Preview features: each one opens a surface that is still settling. */
export interface PreviewFeatures {
  pullRequestDetail: boolean;
  codeReviewDetail: boolean;
  automaticCodeReview: boolean;
  boardChat: boolean;
}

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
 * background runner only with the code-review surface, so a dependent switch
 * reads as off while the one it depends on is off, whatever was stored.
 */
export function normalisePreviewFeatures(value: unknown): PreviewFeatures {
  const record = typeof value === "object" && value !== null ? (value as Record<string, unknown>) : {};
  const flag = (name: keyof PreviewFeatures) => record[name] === true;
  const pullRequestDetail = flag("pullRequestDetail");
  const codeReviewDetail = pullRequestDetail && flag("codeReviewDetail");
  return {
    pullRequestDetail,
    codeReviewDetail,
    automaticCodeReview: codeReviewDetail && flag("automaticCodeReview"),
    boardChat: flag("boardChat"),
  };
}

export const previewFeaturesCodec: LocalStoreCodec<PreviewFeatures> = {
  key: "vellicor:experimental-features:v1",
  read(text) {
    if (text === null) {
      return noPreviewFeatures;
    }
    try {
      return normalisePreviewFeatures(JSON.parse(text));
    } catch {
      return noPreviewFeatures;
    }
  },
  write: (value) => JSON.stringify(normalisePreviewFeatures(value)),
};

export const boardFilterQueryCodec: LocalStoreCodec<string> = {
  key: "vellicor:github-review-query:v1",
  read: (text) => text ?? "",
  write: (value) => value.trim(),
};

export const runInBackgroundCodec: LocalStoreCodec<boolean> = {
  key: "vellicor:run-in-background:v1",
  // Only the exact text "false" turns background mode off.
  read: (text) => text !== "false",
  write: (value) => (value ? "true" : "false"),
};

export const previewFeaturesStore = createLocalStore(previewFeaturesCodec, browserStorage());
export const boardFilterQueryStore = createLocalStore(boardFilterQueryCodec, browserStorage());
export const runInBackgroundStore = createLocalStore(runInBackgroundCodec, browserStorage());

/** Gives a user without a board filter the default one; a filter of their own stays. */
export function storeDefaultBoardFilterUnlessSet(): void {
  if (boardFilterQueryStore.get() === "") boardFilterQueryStore.set(defaultBoardFilterQuery);
}

function useLocalStore<T>(store: LocalStore<T>): T {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}

/** The preview switches and a setter for one of them; the whole normalised record is stored. */
export function usePreviewFeatures(): [PreviewFeatures, (name: keyof PreviewFeatures, enabled: boolean) => void] {
  const features = useLocalStore(previewFeaturesStore);
  const setFeature = useCallback((name: keyof PreviewFeatures, enabled: boolean) => {
    previewFeaturesStore.set({ ...previewFeaturesStore.get(), [name]: enabled });
  }, []);
  return [features, setFeature];
}

/** The board filter query ("" for no filter) and its setter, which stores the text trimmed. */
export function useBoardFilterQuery(): [string, (query: string) => void] {
  return [useLocalStore(boardFilterQueryStore), boardFilterQueryStore.set];
}

/** Whether closing the window keeps the app running in the tray. */
export function useRunInBackground(): [boolean, (enabled: boolean) => void] {
  return [useLocalStore(runInBackgroundStore), runInBackgroundStore.set];
}
