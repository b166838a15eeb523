#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/ai/discussion.hpp"
#include "core/ai/provider.hpp"
#include "core/ai/settings.hpp"
#include "core/domain/attention_thresholds.hpp"
#include "core/domain/board.hpp"
#include "core/domain/digest.hpp"
#include "core/domain/turn_verdict.hpp"
#include "core/store/database.hpp"
#include "core/util/clock.hpp"
#include "core/util/json.hpp"

namespace quorvane::ai {

// Raised when the prompt or its limits change, so every stored verdict is
// asked again.
inline constexpr int kTurnPromptVersion = 5;
inline constexpr std::size_t kTurnCommentLimit = 30;
inline constexpr std::size_t kTurnBodyMaxCharacters = 1500;
inline constexpr std::size_t kTurnUnresolvedThreadLimit = 30;
// One model call carries at most this many pull requests and characters of
// user text (counted as UTF-8 bytes, never fewer than the characters); a
// larger pending set is split into several calls. A single pull request
// larger than the budget still goes, alone.
inline constexpr std::size_t kTurnBatchPullRequests = 10;
inline constexpr std::size_t kTurnBatchCharacters = 100'000;
// Model texts kept in a verdict.
inline constexpr std::size_t kTurnRationaleMaxCharacters = 500;
inline constexpr std::size_t kTurnEvidenceMaxCharacters = 200;

inline constexpr const char* kTurnSchemaName = "turn_inference";
inline constexpr const char* kTurnMissingVerdictsMessage = "The model response was missing turn verdicts.";
inline constexpr const char* kTurnCallFailedMessage = "Turn inference failed for changed pull requests.";

struct TurnStructural {
    std::string owner;
    std::optional<std::string> since_event_at;
    std::string reason;
};

struct TurnReviewRequest {
    std::string reviewer_login;
    std::optional<std::string> requested_at;
};

struct TurnViewerReview {
    std::string decision;
    std::string submitted_at;
    std::optional<std::string> body;
    std::optional<std::string> commit_sha;
    bool commits_landed_after = false;
};

struct TurnThread {
    std::string id;
    bool is_outdated = false;
    std::optional<std::string> file_path;
    std::optional<long long> line;
    std::optional<std::string> last_actor_login;
    std::string last_activity_at;
    std::vector<std::string> participants;
};

// What is sent and fingerprinted for one pull request.
struct TurnInput {
    std::string id;
    std::string repository;
    long long number = 0;
    std::string title;
    std::string author_login;
    std::string viewer_login;
    std::string state;
    bool is_draft = false;
    std::string updated_at;
    std::optional<std::string> checks_state;
    TurnStructural structural_turn;
    std::vector<TurnReviewRequest> outstanding_review_requests;
    std::optional<TurnViewerReview> viewer_latest_review;
    std::vector<TurnThread> unresolved_threads;
    std::vector<DiscussionEntry> comments;
};

void to_json(Json& json, const TurnInput& input);

// Trimmed; beyond `limit` characters cut to limit - 3, trailing blanks
// removed, then "...".
std::string cut_text(const std::string& text, std::size_t limit);

// The lower-case hex SHA-256 of the compact { model, promptVersion, input }.
std::string turn_input_fingerprint(const TurnInput& input, const std::string& model);
std::vector<std::string> allowed_turn_times(const TurnInput& input);
std::vector<std::string> allowed_turn_evidence(const TurnInput& input);

std::string turn_system_text();
std::string turn_user_text(const std::vector<const TurnInput*>& inputs);
Json turn_inference_schema();

// Validates an answer against the pending inputs; the kept verdicts by id.
// Throws Error(kTurnMissingVerdictsMessage) without a `turns` list.
domain::TurnVerdictMap validate_turn_answer(const Json& answer, const std::vector<const TurnInput*>& pending);

// The inputs of the digest's items, in digest order (ids without a stored
// open-or-closed row or a derivation are left out).
std::vector<TurnInput> read_turn_inputs(store::StatementRunner& runner, const domain::BoardDigest& digest,
                                        TimePoint now);

// The same inputs built from a board's own read: its entries (derived
// without verdicts) and only the texts that read left out, so showing the
// board with verdicts costs little more than showing it without.
std::vector<TurnInput> board_turn_inputs(store::StatementRunner& runner, const domain::BoardSources& sources,
                                         const domain::BoardDigest& digest);

struct TurnVerdictsResult {
    domain::TurnVerdictMap turns;
    std::optional<std::string> error_message;
};

void to_json(Json& json, const TurnVerdictsResult& result);

// getDesktopAiTurnVerdicts: the valid stored verdicts with the failure
// record's message. Never calls the model.
TurnVerdictsResult get_turn_verdicts(store::StatementRunner& runner, const domain::BoardDigest& digest, TimePoint now);
// The same over inputs already built, under `model`.
TurnVerdictsResult stored_turn_verdicts(store::StatementRunner& runner, const std::vector<TurnInput>& inputs,
                                        const std::string& model);
// The valid stored verdicts of built inputs under `model`.
domain::TurnVerdictMap valid_stored_verdicts(store::StatementRunner& runner, const std::vector<TurnInput>& inputs,
                                             const std::string& model);

// The verdicts one inference got from the model, not yet stored, so a caller
// can write them in the same transaction as rows of its own.
struct TurnInference {
    struct Fresh {
        std::string pull_request_id;
        std::string fingerprint;
        domain::TurnVerdict verdict;
    };

    // What the caller gets: the stored valid verdicts with the fresh ones,
    // and the failure message when some input is left without a verdict.
    TurnVerdictsResult result;
    std::vector<Fresh> fresh;
    std::string model;
    std::string generated_at;
    // False when there was no input: there is then nothing to store, and the
    // failure record of an earlier inference stays.
    bool had_inputs = false;
};

// The model calls of inferTurnVerdicts over inputs already built, without
// any write: `runner` is only read. A failing call never throws: its
// message is in the result.
TurnInference run_turn_inference(store::StatementRunner& runner, const AiProvider& provider, const Clock& clock,
                                 const std::vector<TurnInput>& inputs, const AiCallConfig& config, bool force);
// Writes what an inference got: its fresh verdicts, the failure record (set
// while an input has no verdict, removed once every one has), and drops the
// verdicts of pull requests no longer stored as open. Throws Error when the
// database fails. Run it inside the caller's transaction.
void store_turn_inference(store::StatementRunner& runner, const TurnInference& inference, const Clock& clock);

// inferTurnVerdicts: the calls, then every write in one transaction. A
// failing call never throws: its message is returned. Throws Error when the
// database fails (nothing of the inference is then stored).
TurnVerdictsResult infer_turn_verdicts(store::Database& database, const AiProvider& provider, const Clock& clock,
                                       const domain::BoardDigest& digest, const AiCallConfig& config, bool force);
// The same over inputs already built.
TurnVerdictsResult infer_turn_verdicts_for_inputs(store::Database& database, const AiProvider& provider,
                                                  const Clock& clock, const std::vector<TurnInput>& inputs,
                                                  const AiCallConfig& config, bool force);

// applyTurnVerdicts: the digest as the verdicts see it. Ages and urgencies are
// measured at `now` against `thresholds`.
domain::BoardDigest apply_turn_verdicts(domain::BoardDigest digest, const domain::TurnVerdictMap& turns, TimePoint now,
                                        const domain::AttentionThresholds& thresholds);

}  // namespace quorvane::ai
