/** What an AI section says while the AI has not written it. */
export interface UnwrittenAiTexts {
  /** The dashboard header's AI line. */
  header: string;
  /** "Start here" and "What moved". */
  panel: string;
  /** A pull-request card. */
  card: string;
}

const afterNextSync: UnwrittenAiTexts = {
  header: "Background updates will fill AI sections after the next sync.",
  panel: "The AI hasn't written this yet. Background updates will fill it in after the next sync.",
  card: "No AI brief for this PR yet. Background updates will summarize it after the next sync.",
};

// The background pass runs after a sync only for a stored board filter, so
// without one the next sync fills nothing and the texts must not promise it.
const onceFiltered: UnwrittenAiTexts = {
  header: "AI sections stay empty until you apply a board filter; Hard regenerate in Settings fills them now.",
  panel: "The AI hasn't written this yet. Background updates fill it in once you apply a board filter.",
  card: "No AI brief for this PR yet. Background updates summarize it once you apply a board filter.",
};

/** The texts for the stored board filter query ("" for none). */
export function unwrittenAiTexts(storedQuery: string): UnwrittenAiTexts {
  return storedQuery.trim() === "" ? onceFiltered : afterNextSync;
}
