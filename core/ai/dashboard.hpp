#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/ai/provider.hpp"
#include "core/ai/settings.hpp"
#include "core/domain/attention_thresholds.hpp"
#include "core/domain/digest.hpp"
#include "core/store/database.hpp"
#include "core/util/clock.hpp"
#include "core/util/json.hpp"

namespace quorvane::ai {

// Raised when the prompt or what a card is written from changes, so every
// stored card is written again.
inline constexpr int kDashboardPromptVersion = 5;
inline constexpr const char* kDashboardSchemaName = "ai_dashboard";
inline constexpr const char* kDashboardRowKey = "queue";
inline constexpr const char* kDashboardRowKind = "ai-dashboard";

inline constexpr std::size_t kDashboardAgendaLimit = 6;
inline constexpr std::size_t kDashboardMovementLimit = 6;
// The digest lists at most 30 pull requests, so every one of them may get a
// card in one answer.
inline constexpr std::size_t kDashboardCardLimit = 30;
// Model texts kept: agenda and movement sentences, card fields, and the
// machine summary fed back as context next time.
inline constexpr std::size_t kDashboardShortTextMaxCharacters = 600;
inline constexpr std::size_t kDashboardCardTextMaxCharacters = 2000;
inline constexpr std::size_t kDashboardMachineSummaryMaxCharacters = 4000;

inline constexpr const char* kNoOpenReviewsMessage = "There are no open reviews to brief right now.";
inline constexpr const char* kDashboardMissingHeadlineMessage =
    "The model response was missing the Start here headline.";
inline constexpr const char* kDashboardNoUsableCardsMessage = "The AI answer had no usable cards. Try again.";

struct AgendaEntry {
    std::string pull_request_id;
    std::string kind;
    std::string why;
};

struct StartHere {
    std::string headline;
    std::vector<AgendaEntry> entries;
    std::optional<std::string> remainder;
};

struct MovementEntry {
    std::string pull_request_id;
    std::string actor;
    std::string headline;
    std::string consequence;
};

struct DashboardCard {
    std::string pull_request_id;
    std::string summary;
    std::string since_you_looked;
    std::string next_action;
};

struct DashboardContent {
    StartHere start_here;
    std::vector<MovementEntry> what_moved;
    std::vector<DashboardCard> cards;
};

struct DashboardResult {
    DashboardContent content;
    std::string generated_at;
    std::string model;
    bool is_stale = false;
};

struct AiFreshness {
    bool dashboard_stale = false;
    std::vector<std::string> stale_pr_brief_ids;
};

// A validated answer: the content and one machine summary per card.
struct DashboardAnswer {
    DashboardContent content;
    std::map<std::string, std::string> machine_summaries;
};

void to_json(Json& json, const AgendaEntry& entry);
void to_json(Json& json, const StartHere& start_here);
void to_json(Json& json, const MovementEntry& entry);
void to_json(Json& json, const DashboardCard& card);
// { startHere, whatMoved: { entries }, cards }.
void to_json(Json& json, const DashboardContent& content);
// { content, generatedAt, model, isStale }.
void to_json(Json& json, const DashboardResult& result);
// { dashboardStale, stalePrBriefIds }.
void to_json(Json& json, const AiFreshness& freshness);

// The lower-case hex SHA-256 of the model, "prompt-v5" and the compact JSON
// of the item's clock-independent facts, joined with line feeds. The item
// must already carry its discussion excerpts.
std::string dashboard_card_fingerprint(const domain::BoardDigestItem& item, const std::string& model);

// Names the board one dashboard was written for: the model, the prompt
// version, the digest's ids (sorted) and its open-review, repository and
// omitted counts. A row stored under another key belongs to another filter
// or model and is stale.
std::string dashboard_board_key(const domain::BoardDigest& digest, const std::string& model);

std::string dashboard_system_text(bool has_reference_items);

// One pull request sent as context only, with the summary written before.
struct ReferenceItem {
    const domain::BoardDigestItem* item;
    std::string machine_summary;
};

std::string dashboard_user_text(const domain::BoardMetrics& metrics,
                                const std::vector<const domain::BoardDigestItem*>& full_items,
                                const std::vector<ReferenceItem>& reference_items);
Json dashboard_schema();

// Keeps what the known ids support, texts trimmed and cut. Throws
// Error(kDashboardMissingHeadlineMessage) without a headline.
DashboardAnswer validate_dashboard_answer(const Json& answer, const std::set<std::string>& known_ids);

// Reads the model's answer of a brief cache key: what the stored brief of a
// pull request must carry to be current under a model.
using BriefCacheKey = std::function<std::string(store::StatementRunner& runner, const std::string& pull_request_id,
                                                const std::string& model)>;

// getDesktopAiDashboard: the stored dashboard for the digest, or nothing.
// Never calls the model. Throws Error when the database fails.
std::optional<DashboardResult> get_dashboard(store::StatementRunner& runner, const domain::BoardDigest& digest);

// generateDesktopAiDashboard. Runs turn inference first (its failure never
// stops the dashboard). An answer that holds no valid card for any pull
// request needing a fresh read fails with kDashboardNoUsableCardsMessage.
// Everything a generation writes (its turn verdicts, cards and dashboard
// row) is written in one transaction after the last model call, so a
// failed generation, a store failure included, writes nothing and leaves
// the dashboard as stale as it was. Generations of one process run one at
// a time. Throws Error.
DashboardResult generate_dashboard(store::Database& database, const AiProvider& provider, const Clock& clock,
                                   const domain::BoardDigest& digest, const AiCallConfig& config,
                                   const domain::AttentionThresholds& thresholds, bool force);

// computeAiFreshness. `brief_cache_key` decides which stored briefs are
// stale; when it is empty no brief is reported.
AiFreshness compute_ai_freshness(store::StatementRunner& runner, const domain::BoardDigest& digest,
                                 const BriefCacheKey& brief_cache_key);

}  // namespace quorvane::ai
