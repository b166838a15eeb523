/*
 * Defines the data of the board digest, a reduced form of the ReviewerInboxItem list, and its
 * conversion to and from JSON. build_board_digest takes the finished inbox items and an optional
 * visit label and returns metrics plus a capped item list, while to_digest_item reduces a single
 * item. Neither function receives a clock, so ages and urgencies come in with the inbox items. The
 * types are plain values with defaults and hold no references to the items they were built from.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/domain/inbox_item.hpp"
#include "core/util/json.hpp"

namespace quorvane::domain {

// Caps the listed items only; the metrics still count every open item, so the two need not agree.
// With 42 open items, at most 30 are listed.
inline constexpr size_t kDigestItemLimit = 30;
inline constexpr size_t kDigestUnseenEventLimit = 8;
inline constexpr size_t kDigestUnresolvedThreadLimit = 4;
inline constexpr size_t kDigestLabelLimit = 6;

// Counts over every open board item, not only the ones listed.
struct BoardMetrics {
    long long open_review_count = 0;
    long long repository_count = 0;
    long long your_move_count = 0;
    long long waiting_on_author_count = 0;
    long long stalled_count = 0;
    long long active_since_last_visit_count = 0;
    long long omitted_count = 0;
    std::optional<std::string> since_visit_label;
};

struct DigestOtherReviewer {
    std::string login;
    std::string decision;
};

// Carries only the number of commits, where SinceLastReview in the inbox item holds a list with
// ids and titles.
struct DigestSinceLastReview {
    std::string decision;
    std::string reviewed_at;
    long long commit_count = 0;
    long long reply_count = 0;
    long long threads_resolved_count = 0;
};

struct DigestThread {
    std::string excerpt;
    std::optional<std::string> last_actor_login;
    bool awaiting_your_reply = false;
};

// Added by the AI dashboard's data service; the digest builder never sets it.
struct DiscussionExcerpt {
    std::string actor;
    std::string body;
    std::string occurred_at;
    std::string source;
    std::optional<std::string> file_path;
    std::optional<long long> line;
};

struct BoardDigestItem {
    std::string id;
    std::string repository;
    long long number = 0;
    std::string title;
    std::optional<std::string> description;
    std::string author_login;
    TurnOwner waiting_on = TurnOwner::None;
    std::string waiting_age;
    WaitingUrgency waiting_urgency = WaitingUrgency::None;
    bool is_stalled = false;
    std::string opened_at;
    std::string updated_at;
    // The timestamp as text beside the relative wording in updated_at, which was fixed when the
    // inbox item was built and does not age by itself.
    std::string updated_at_iso;
    std::string state;
    std::string reason;
    std::optional<std::string> turn_rationale;
    std::optional<std::string> turn_confidence;
    // Optional, so an unknown diff size stays distinct from a change of zero lines.
    std::optional<long long> additions;
    std::optional<long long> deletions;
    std::optional<long long> file_count;
    long long new_commit_count = 0;
    long long new_reply_count = 0;
    bool viewer_never_looked = false;
    long long unresolved_thread_count = 0;
    long long total_thread_count = 0;
    long long awaiting_your_reply_count = 0;
    long long review_rounds = 0;
    std::optional<std::string> checks_state;
    bool approval_stale = false;
    std::string user_last_review_decision;
    std::vector<std::string> labels;
    std::vector<DigestOtherReviewer> other_reviewers;
    std::optional<DigestSinceLastReview> since_last_review;
    std::vector<std::string> unseen_events;  // "login action", newest first
    std::vector<DigestThread> unresolved_threads;
    // Stays nullopt after the digest builder, which differs from an empty list that was filled in
    // with nothing.
    std::optional<std::vector<DiscussionExcerpt>> discussion_excerpts;
};

struct BoardDigest {
    BoardMetrics metrics;
    std::vector<BoardDigestItem> items;
};

// The JSON library finds these overloads through the namespace of their argument, so they must
// stay in the namespace of the types they convert.
void to_json(Json& json, const BoardMetrics& metrics);
void from_json(const Json& json, BoardMetrics& metrics);
void to_json(Json& json, const DigestOtherReviewer& reviewer);
void from_json(const Json& json, DigestOtherReviewer& reviewer);
void to_json(Json& json, const DigestSinceLastReview& since);
void from_json(const Json& json, DigestSinceLastReview& since);
void to_json(Json& json, const DigestThread& thread);
void from_json(const Json& json, DigestThread& thread);
void to_json(Json& json, const DiscussionExcerpt& excerpt);
void from_json(const Json& json, DiscussionExcerpt& excerpt);
void to_json(Json& json, const BoardDigestItem& item);
void from_json(const Json& json, BoardDigestItem& item);
void to_json(Json& json, const BoardDigest& digest);
void from_json(const Json& json, BoardDigest& digest);

// The compact, prioritised summary of the open board items: metrics over all
// of them, then at most 30 items, most pressing first. Pure.
BoardDigest build_board_digest(const std::vector<ReviewerInboxItem>& board_items,
                               const std::optional<std::string>& since_visit_label = std::nullopt);

// One board item as the digest lists it.
BoardDigestItem to_digest_item(const ReviewerInboxItem& item);

}  // namespace quorvane::domain
