import { queryOptions, useMutation, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { z } from "zod";
import { invoke } from "./invoke";
import { queryKeys } from "./query-keys";

/** Preview features: each one opens a surface that is still settling. */
export const previewFeaturesSchema = z.strictObject({
  pullRequestDetail: z.boolean(),
  codeReviewDetail: z.boolean(),
  automaticCodeReview: z.boolean(),
  boardChat: z.boolean(),
});
export type PreviewFeatures = z.infer<typeof previewFeaturesSchema>;

/** The window's colours: the desktop's light or dark preference, or always one of them. */
export const themeChoiceSchema = z.enum(["system", "light", "dark"]);
export type ThemeChoice = z.infer<typeof themeChoiceSchema>;

/**
 * The preferences the core's background cycle needs as well as the page, kept
 * in the store. `boardFilterQuery` is "" when none is stored; `handedOver`
 * tells whether the values an older version kept in the page were taken over.
 */
export const desktopPreferencesSchema = z.strictObject({
  boardFilterQuery: z.string(),
  runInBackground: z.boolean(),
  notifyWhenMyMove: z.boolean(),
  previews: previewFeaturesSchema,
  handedOver: z.boolean(),
  theme: themeChoiceSchema,
});
export type DesktopPreferences = z.infer<typeof desktopPreferencesSchema>;

/** The members to change; those left out keep their stored values. */
export interface PreferencesChange {
  boardFilterQuery?: string;
  runInBackground?: boolean;
  notifyWhenMyMove?: boolean;
  previews?: PreviewFeatures;
  theme?: ThemeChoice;
}

export function getDesktopPreferences(): Promise<DesktopPreferences> {
  return invoke("getDesktopPreferences", {}, desktopPreferencesSchema);
}

/** A new board filter makes the core sync; a new run-in-background applies to closing the window at once. */
export function saveDesktopPreferences(change: PreferencesChange): Promise<DesktopPreferences> {
  return invoke("saveDesktopPreferences", { ...change }, desktopPreferencesSchema);
}

/** Takes over `found` once; once the store was handed over, it changes nothing and answers the record. */
export function handOverDesktopPreferences(found: PreferencesChange): Promise<DesktopPreferences> {
  return invoke("handOverDesktopPreferences", { ...found }, desktopPreferencesSchema);
}

// Where versions before the store kept these values: the page's local storage.
export const legacyStorageKeys = {
  boardFilterQuery: "vellicor:github-review-query:v1",
  runInBackground: "vellicor:run-in-background:v1",
  previews: "vellicor:experimental-features:v1",
} as const;

/**
 * The preferences an older version left in `storage`, read as that version
 * read them; a key that is not there is left out, so the store keeps its own
 * value for it.
 */
export function legacyPreferences(storage: Pick<Storage, "getItem"> | undefined): PreferencesChange {
  const read = (key: string) => {
    try {
      return storage?.getItem(key) ?? null;
    } catch {
      return null;
    }
  };
  const found: PreferencesChange = {};
  const query = read(legacyStorageKeys.boardFilterQuery);
  if (query !== null) found.boardFilterQuery = query.trim();
  const background = read(legacyStorageKeys.runInBackground);
  // Only the exact text "false" turned background mode off.
  if (background !== null) found.runInBackground = background !== "false";
  const previews = read(legacyStorageKeys.previews);
  if (previews !== null) found.previews = legacyPreviewFeatures(previews);
  return found;
}

// Unreadable text read as every preview off; the core applies the rule
// that ties the dependent switches to the ones they need.
function legacyPreviewFeatures(text: string): PreviewFeatures {
  let record: Record<string, unknown> = {};
  try {
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed === "object" && parsed !== null && !Array.isArray(parsed)) record = parsed as Record<string, unknown>;
  } catch {
    // as if nothing had been switched on
  }
  return {
    pullRequestDetail: record.pullRequestDetail === true,
    codeReviewDetail: record.codeReviewDetail === true,
    automaticCodeReview: record.automaticCodeReview === true,
    boardChat: record.boardChat === true,
  };
}

/** The page's local storage, or nothing where reading it throws (a private context). */
export function pageStorage(): Storage | undefined {
  try {
    return typeof window === "undefined" ? undefined : window.localStorage;
  } catch {
    return undefined;
  }
}

/**
 * The stored preferences. Until the store was handed over, the page hands over
 * what an older version left in local storage first, so no screen ever sees a
 * value the user had already changed.
 */
export async function readDesktopPreferences(): Promise<DesktopPreferences> {
  const stored = await getDesktopPreferences();
  return stored.handedOver ? stored : handOverDesktopPreferences(legacyPreferences(pageStorage()));
}

export const preferencesQuery = queryOptions({
  queryKey: queryKeys.preferences,
  queryFn: readDesktopPreferences,
});

let latestSave = 0;

/**
 * Saves `change` and keeps the cached record in step: the change shows at once,
 * then the stored record of the latest save replaces it (an earlier answer
 * would undo a later change for a moment); after a failure the record is read
 * again, so the screens show what is stored.
 */
export async function changeDesktopPreferences(queryClient: QueryClient, change: PreferencesChange): Promise<DesktopPreferences> {
  const save = ++latestSave;
  await queryClient.cancelQueries({ queryKey: queryKeys.preferences });
  queryClient.setQueryData<DesktopPreferences>(queryKeys.preferences, (current) =>
    current === undefined ? undefined : { ...current, ...change },
  );
  try {
    const saved = await saveDesktopPreferences(change);
    if (save === latestSave) queryClient.setQueryData(queryKeys.preferences, saved);
    return saved;
  } catch (failure) {
    // Read again even while no screen shows them, so no unsaved change stays in the cache.
    void queryClient.invalidateQueries({ queryKey: queryKeys.preferences, refetchType: "all" });
    throw failure;
  }
}

export function useSaveDesktopPreferences() {
  const queryClient = useQueryClient();
  return useMutation({ mutationFn: (change: PreferencesChange) => changeDesktopPreferences(queryClient, change) });
}
