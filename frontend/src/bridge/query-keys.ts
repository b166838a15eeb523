/**
 * Every cached query's key, in one place, so readers and invalidations agree.
 * `q` is the board filter query text ("" when there is no filter); it is part of
 * the key so a new filter creates new cache entries instead of overwriting old ones.
 */
export const queryKeys = {
  reviewerInbox: (q: string) => ["reviewer-inbox", q] as const,
  reviewerInboxAll: ["reviewer-inbox"] as const,
  board: (githubSearchQuery: string) => ["board", githubSearchQuery] as const,
  boardAll: ["board"] as const,
  boardState: ["board-state"] as const,
  attentionSettings: ["attention-settings"] as const,
  syncStatus: ["sync-status"] as const,
  // Read again when a sync has ended (its answers used up some quota), not
  // at each progress step of the sync status.
  statusReport: ["status-report"] as const,
  insightsVisit: ["insights-visit"] as const,
  pullRequest: (id: string, q: string) => ["pull-request", id, q] as const,
  // Matches only keys whose first element is exactly "pull-request", not the
  // diff or notes keys that merely start with the same letters.
  pullRequestAll: ["pull-request"] as const,
  pullRequestNotes: (id: string, q: string) => ["pull-request-notes", id, q] as const,
  pullRequestDiff: (id: string, q: string) => ["pull-request-diff", id, q] as const,
  pullRequestDiffAll: ["pull-request-diff"] as const,
  aiPrBrief: (id: string, q: string) => ["ai-pr-brief", id, q] as const,
  aiPrBriefAll: ["ai-pr-brief"] as const,
  onboardingState: ["onboarding-state"] as const,
  chatThread: (fingerprint: string) => ["chat-thread", fingerprint] as const,
  githubSettings: ["github-settings"] as const,
  autostartEnabled: ["autostart-enabled"] as const,
  mirrorStatus: ["mirror-status"] as const,
  aiSettings: ["ai-settings"] as const,
  codexInstallation: ["codex-installation"] as const,
  // Keyed by the digest's JSON text: a changed board is a new dashboard question.
  aiDashboard: (digestText: string) => ["ai-dashboard", digestText] as const,
  aiDashboardAll: ["ai-dashboard"] as const,
  aiReviews: (id: string, q: string) => ["ai-reviews", id, q] as const,
  aiReviewsOf: (id: string) => ["ai-reviews", id] as const,
  aiReviewsAll: ["ai-reviews"] as const,
  reviewSettings: ["review-settings"] as const,
  // Polled while a call is pending; not under "ai-reviews", so invalidating the
  // stored runs never refetches a wait.
  aiReviewStatus: (id: string) => ["ai-review-status", id] as const,
  aiCallStatus: ["ai-call-status"] as const,
  preferences: ["preferences"] as const,
  desktopColorScheme: ["desktop-color-scheme"] as const,
} as const;

/** The key every sync the page asks for shares, so any screen can see whether one is in flight. */
export const githubSyncMutationKey = ["github-sync"] as const;
/** "Sync now": a forced cycle of the core for the stored board filter. */
export const syncNowMutationKey = [...githubSyncMutationKey, "now"] as const;
/** A forced sync of one given query (the board filter's Apply, GitHub settings' first sync). */
export const syncQueryMutationKey = [...githubSyncMutationKey, "query"] as const;

/** Settings' forced dashboard, so the header can tell it runs wherever the user goes next. */
export const dashboardRegenerationMutationKey = ["ai-dashboard-regeneration"] as const;

/**
 * The key of a board's chat question in flight, so a reopened chat panel
 * still knows an answer is on its way.
 */
export const chatSendMutationKey = (fingerprint: string) => ["chat-send", fingerprint] as const;
