#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain/actor.hpp"
#include "core/domain/pull_request_record.hpp"
#include "core/util/clock.hpp"
#include "core/util/json.hpp"

namespace quorvane::domain {

// In rank order: a lower rank sorts first.
enum class WorkflowState {
    NeedsReview,
    UpdatedSinceReview,
    WaitingOnAuthor,
    NeedsThreadAttention,
    Approved,
    Stale,
    Watching,
    Inactive,
};

std::string workflow_state_name(WorkflowState state);
std::optional<WorkflowState> parse_workflow_state(std::string_view name);
int workflow_state_rank(WorkflowState state);

enum class TurnOwner { Viewer, Author, None };

std::string turn_owner_name(TurnOwner owner);  // "viewer", "author", "none"
std::optional<TurnOwner> parse_turn_owner(std::string_view name);

// Whose move it is, and since when (an ISO text copied from the facts).
struct Turn {
    TurnOwner owner = TurnOwner::None;
    std::optional<std::string> since_event_at;
};

void to_json(Json& json, const Turn& turn);

struct ReviewStateEntry {
    PullRequestRecord pull_request;
    WorkflowState workflow_state = WorkflowState::Watching;
    std::string reason;
    Turn turn;
    std::optional<std::string> last_seen_at;
    long long unseen_activity_count = 0;
    bool unanswered_review_request = false;
};

void to_json(Json& json, const ReviewStateEntry& entry);

struct ReviewerInbox {
    ActorRecord viewer;
    std::vector<ActorRecord> actors;
    std::vector<ReviewStateEntry> items;           // every entry that is not inactive, ordered
    std::vector<ReviewStateEntry> inactive_items;  // the inactive entries, ordered the same way
};

void to_json(Json& json, const ReviewerInbox& inbox);

inline constexpr int kDefaultStaleAfterDays = 7;

struct InboxInput {
    ActorRecord viewer;
    std::vector<ActorRecord> actors;
    // In the read model's order (most recently updated first); ties of the
    // inbox ordering keep it.
    std::vector<PullRequestRecord> pull_requests;
    TimePoint now;
    std::map<std::string, std::string> last_seen_at_by_pull_request_id;
    int stale_after_days = kDefaultStaleAfterDays;
};

// Derives every record's review state for the viewer and orders the entries:
// unanswered review requests first, then by workflow-state rank, then newest
// `updatedAt` first; a stable sort, so ties keep the input order. Pure.
ReviewerInbox build_reviewer_inbox(InboxInput input);

// One record's stage-one derivation, without ordering. Pure.
ReviewStateEntry derive_review_state(PullRequestRecord record, std::string_view viewer_login, TimePoint now,
                                     const std::optional<std::string>& last_seen_at,
                                     int stale_after_days = kDefaultStaleAfterDays);

// Facts both stages share.

// The login's review with the latest parsable `submittedAt`; a review whose
// time does not parse only wins when no review's time parses. Null when the
// login never reviewed.
const ReviewRecord* latest_review_by(const PullRequestRecord& record, std::string_view login);

// The review names a commit and the head differs from it (an empty head
// differs from every commit).
bool head_moved_since(const PullRequestRecord& record, const ReviewRecord* review);

// The viewer submitted a review or wrote a comment strictly after `time`. An
// absent or unparsable time never counts as responded.
bool viewer_responded_after(const PullRequestRecord& record, std::string_view viewer_login,
                            const std::optional<std::string>& time);

// An unresolved thread the viewer takes part in, whose last actor is someone
// else, and that the viewer has not answered anywhere since its last activity.
bool thread_awaits_viewer(const PullRequestRecord& record, const ReviewThreadRecord& thread,
                          std::string_view viewer_login);

}  // namespace quorvane::domain
