#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain/actor.hpp"
#include "core/domain/attention_thresholds.hpp"
#include "core/domain/pull_request_record.hpp"
#include "core/domain/review_state.hpp"
#include "core/domain/turn_verdict.hpp"
#include "core/util/clock.hpp"
#include "core/util/json.hpp"

namespace quorvane::domain {

enum class WaitingUrgency { None, Elevated, Overdue };

std::string waiting_urgency_name(WaitingUrgency urgency);  // "none", "elevated", "overdue"
std::optional<WaitingUrgency> parse_waiting_urgency(std::string_view name);

// The board speaks to the viewer: owner "viewer" reads as waiting on "you".
std::string waiting_on_name(TurnOwner owner);  // "you", "author", "none"
std::optional<TurnOwner> parse_waiting_on(std::string_view name);

// The board lane of a workflow state ("needs_review", "waiting_on_author",
// "updated_since_review", "approved", "stale", "watching").
std::string lane_id(WorkflowState state);

struct SinceLastReviewCommit {
    std::string id;
    std::string title;
    std::string occurred_at;  // relative time text
};

struct SinceLastReview {
    std::string decision;
    std::string reviewed_at;                     // relative time text
    std::vector<SinceLastReviewCommit> commits;  // oldest first
    long long reply_count = 0;
    long long threads_resolved_count = 0;
};

struct SizeRecord {
    long long additions = 0;
    long long deletions = 0;
    long long line_count = 0;
    std::optional<long long> file_count;
    std::string bucket;  // "S", "M", "L", "XL"
};

struct OtherReviewer {
    std::string login;
    std::optional<std::string> name;
    std::optional<std::string> avatar_url;
    std::string decision;  // the reviewer's latest decision, or "pending" for an open request
};

struct ReviewThreadItem {
    std::string id;
    std::string status;   // "resolved" or "unresolved"
    std::string excerpt;  // "path:line", "path" or "Review thread"
    bool awaiting_your_reply = false;
    bool is_outdated = false;
    std::optional<std::string> last_actor_login;
    std::optional<std::string> last_actor_name;
};

struct ActivityEventItem {
    std::string id;
    std::string type;
    std::string actor;        // display login
    std::string action;       // the title without the leading "login "
    std::string occurred_at;  // relative time text
    bool is_new = false;
};

// One pull request as the board shows it.
struct ReviewerInboxItem {
    std::string id;
    std::string repository;
    long long number = 0;
    std::string title;
    std::optional<std::string> description;
    std::string url;
    std::string state;
    std::string author_login;
    std::optional<std::string> author_name;
    std::optional<std::string> author_avatar_url;
    std::vector<LabelRecord> labels;
    WorkflowState workflow_state = WorkflowState::Watching;
    std::string reason;
    bool unanswered_review_request = false;
    std::string lane_id;
    TurnOwner waiting_on = TurnOwner::None;
    std::string waiting_age;
    WaitingUrgency waiting_urgency = WaitingUrgency::None;
    bool turn_inferred = false;
    std::optional<std::string> turn_rationale;
    std::optional<std::string> turn_confidence;
    std::string updated_at;  // relative time text
    std::string opened_at;   // relative time text
    std::string updated_at_iso;
    std::string last_seen_at;  // relative time text, or "not seen yet"
    std::optional<std::string> last_seen_at_iso;
    std::optional<std::string> since_you_looked_at_iso;
    std::string user_last_review_decision;  // or "pending"
    std::optional<SinceLastReview> since_last_review;
    bool approval_stale = false;
    long long review_rounds = 0;
    std::optional<SizeRecord> size;
    std::optional<StatusCheckRollup> checks;
    std::vector<OtherReviewer> other_reviewers;
    long long unseen_event_count = 0;
    long long new_commit_count = 0;
    long long new_reply_count = 0;
    long long unresolved_thread_count = 0;
    long long total_thread_count = 0;
    std::vector<ReviewThreadItem> review_threads;
    std::vector<ActivityEventItem> activity_events;
};

void to_json(Json& json, const SinceLastReviewCommit& commit);
void to_json(Json& json, const SinceLastReview& since);
void to_json(Json& json, const SizeRecord& size);
void to_json(Json& json, const OtherReviewer& reviewer);
void to_json(Json& json, const ReviewThreadItem& thread);
void to_json(Json& json, const ActivityEventItem& event);
void to_json(Json& json, const ReviewerInboxItem& item);

// Builds the display-ready item of one entry. `now` is the current clock at
// the moment of building (ages and urgencies are measured against it). A
// verdict, when given (null otherwise), replaces only the turn: who is waited
// on and since when. Pure.
ReviewerInboxItem build_inbox_item(const ReviewStateEntry& entry, const ActorDirectory& actors,
                                   std::string_view viewer_login, TimePoint now,
                                   const AttentionThresholds& thresholds = {}, const TurnVerdict* verdict = nullptr);

// The one definition of a stalled item: stale, or its wait is overdue.
bool is_stalled(WorkflowState state, WaitingUrgency urgency);
bool is_stalled(const ReviewerInboxItem& item);

}  // namespace quorvane::domain
