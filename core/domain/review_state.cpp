/*
 * Works out, for one viewer, what each pull request currently asks for and whose turn it is, then
 * sorts the results into an inbox. Each record passes through an ordered list of rules in which
 * the first match settles state, reason and turn together. Times are compared as parsed
 * milliseconds but handed on as the stored text. The current time comes in from the caller, so the
 * same input gives the same inbox.
 */
#include "core/domain/review_state.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <utility>

#include "core/domain/ages.hpp"
#include "core/domain/json_members.hpp"
#include "core/util/time.hpp"

namespace quorvane::domain {

namespace {

// Serves both directions, from state to name and back, so a new state needs a row here; without
// one it would be written as "watching" and its name would not parse.
constexpr std::array<std::pair<WorkflowState, const char*>, 8> kWorkflowStateNames = {{
    {WorkflowState::NeedsReview, "needs_review"},
    {WorkflowState::UpdatedSinceReview, "updated_since_review"},
    {WorkflowState::WaitingOnAuthor, "waiting_on_author"},
    {WorkflowState::NeedsThreadAttention, "needs_thread_attention"},
    {WorkflowState::Approved, "approved"},
    {WorkflowState::Stale, "stale"},
    {WorkflowState::Watching, "watching"},
    {WorkflowState::Inactive, "inactive"},
}};

// The LL suffix makes the product with a number of days a long long too. For 14 days the limit is
// 1,209,600,000 milliseconds, which would still fit an int, but 25 days would not.
constexpr long long kMillisecondsPerDay = 24LL * 3600 * 1000;

// An ISO text together with its parsed instant, so "latest" can be chosen by
// instant while the turn keeps the text exactly as stored.
struct TimedText {
    std::string text;
    long long milliseconds = 0;
};

// A text that does not parse is ignored and cannot displace an earlier one. The comparison is
// strict, so of two equal instants the first one met stays.
void keep_latest(std::optional<TimedText>& latest, const std::string& text) {
    auto parsed = parse_time_milliseconds(text);
    if (!parsed) return;
    if (!latest || *parsed > latest->milliseconds) latest = TimedText{text, *parsed};
}

std::optional<std::string> text_of(const std::optional<TimedText>& timed) {
    if (!timed) return std::nullopt;
    return timed->text;
}

std::optional<TimedText> latest_event_of_type(const PullRequestRecord& record, std::string_view type) {
    std::optional<TimedText> latest;
    for (const ActivityEventRecord& event : record.activity)
        if (event.type == type) keep_latest(latest, event.occurred_at);
    return latest;
}

// Finds when the turn came back to the viewer, which is the earliest push after the review and not
// the newest. With a review at 10:00 and commits at 09:00, 11:00 and 12:00 the answer is 11:00.
// The result is empty if the review time does not parse or no later commit event is recorded, even
// where the commit ids show that the head moved.
std::optional<std::string> first_push_after(const PullRequestRecord& record, const ReviewRecord& review) {
    auto reviewed = parse_time_milliseconds(review.submitted_at);
    if (!reviewed) return std::nullopt;
    std::optional<TimedText> earliest;
    for (const ActivityEventRecord& event : record.activity) {
        if (event.type != "commit") continue;
        auto occurred = parse_time_milliseconds(event.occurred_at);
        if (!occurred || *occurred <= *reviewed) continue;
        if (!earliest || *occurred < earliest->milliseconds) earliest = TimedText{event.occurred_at, *occurred};
    }
    return text_of(earliest);
}

std::optional<TimedText> viewer_request_time(const PullRequestRecord& record, std::string_view viewer_login) {
    std::optional<TimedText> latest;
    for (const ReviewRequestRecord& request : record.review_requests)
        if (same_login(request.reviewer_id, viewer_login)) keep_latest(latest, request.requested_at);
    return latest;
}

// Without a readable last visit the whole activity list counts as unseen, including events whose
// time does not parse. With one, only events strictly later than the visit count, so an unreadable
// event time is then left out. The viewer's own events are counted like the others.
long long unseen_activity_count(const PullRequestRecord& record, const std::optional<std::string>& last_seen_at) {
    auto seen = parse_time_milliseconds(last_seen_at);
    if (!seen) return static_cast<long long>(record.activity.size());
    return std::count_if(record.activity.begin(), record.activity.end(), [&](const ActivityEventRecord& event) {
        auto occurred = parse_time_milliseconds(event.occurred_at);
        return occurred && *occurred > *seen;
    });
}

struct Verdict {
    WorkflowState state;
    std::string reason;
    Turn turn;
    // Set only by the first of the two review request rules in decide. It lifts the entry above
    // the rest of the inbox, whatever their states.
    bool unanswered_review_request = false;
};

// The order of the rules is the logic: each one relies on the earlier ones not having matched, so
// moving a rule changes results even if its condition stays the same.
Verdict decide(const PullRequestRecord& record, std::string_view viewer, TimePoint now, int stale_after_days) {
    // Compares with "open" alone, so an empty or unfamiliar state also counts as inactive.
    if (record.state != "open")
        return {WorkflowState::Inactive, "This pull request is no longer open.", {TurnOwner::None, record.updated_at}};

    // Comes before the request rules, so a draft asks nothing of the viewer even when they are
    // listed as a reviewer. The author's turn starts at the latest conversion to draft, or at
    // creation if no conversion has a readable time.
    if (record.is_draft) {
        auto converted = latest_event_of_type(record, "converted_to_draft");
        return {WorkflowState::Watching,
                "This pull request is still a draft.",
                {TurnOwner::Author, converted ? converted->text : record.created_at}};
    }

    const bool requested = contains_login(record.requested_reviewer_ids, viewer);
    auto request_time = viewer_request_time(record, viewer);
    // A request at 10:00 is answered by the viewer's comment at 11:00 but not by their review at
    // 09:00. If no request time can be read, nothing counts as an answer and the request stays
    // open.
    if (requested && !viewer_responded_after(record, viewer, text_of(request_time))) {
        // Falls back to the latest review_request event when the viewer's own request has no
        // readable time; the turn has no start if that is missing too.
        auto since = request_time ? request_time : latest_event_of_type(record, "review_request");
        return {WorkflowState::NeedsReview,
                "Your review was requested and you have not responded yet.",
                {TurnOwner::Viewer, text_of(since)},
                true};
    }

    const ReviewRecord* latest = latest_review_by(record, viewer);
    const bool moved = head_moved_since(record, latest);
    // Placed before the plain request rule, so once a request is answered, the viewer's demand for
    // changes decides the state even if they are still listed as a reviewer.
    if (latest && latest->decision == "changes_requested") {
        if (moved)
            return {WorkflowState::UpdatedSinceReview,
                    "The author pushed commits after your requested changes.",
                    {TurnOwner::Viewer, first_push_after(record, *latest)}};
        // An unknown reviewed commit makes head_moved_since return false, so this point is also
        // reached when a push cannot be ruled out. The reason text keeps the two cases apart.
        const bool commit_known = latest->commit_sha && !latest->commit_sha->empty();
        return {WorkflowState::WaitingOnAuthor,
                commit_known ? "You requested changes and the author has not pushed since."
                             : "You requested changes; the reviewed commit is unknown.",
                {TurnOwner::Author, latest->submitted_at}};
    }

    // Reached when the viewer is still listed but has responded since the request, for example
    // with a comment. The unanswered flag stays false, so the entry sorts below requests that got
    // no response.
    if (requested)
        return {WorkflowState::NeedsReview,
                "You are requested as a reviewer.",
                {TurnOwner::Viewer, text_of(latest_event_of_type(record, "review_request"))}};

    // Only reviews with a decision other than "changes_requested" get here, so an approval given
    // on an older commit leads back to the viewer instead of counting as approved.
    if (latest && moved)
        return {WorkflowState::UpdatedSinceReview,
                "New commits were pushed after your last review.",
                {TurnOwner::Viewer, first_push_after(record, *latest)}};

    std::optional<TimedText> awaiting_since;
    // Kept apart from the time because a thread with an unreadable activity time still awaits the
    // viewer, although it cannot supply a start for the turn.
    bool any_awaiting = false;
    for (const ReviewThreadRecord& thread : record.threads) {
        if (!thread_awaits_viewer(record, thread, viewer)) continue;
        any_awaiting = true;
        keep_latest(awaiting_since, thread.last_activity_at);
    }
    if (any_awaiting)
        return {WorkflowState::NeedsThreadAttention,
                "An unresolved review thread awaits your reply.",
                {TurnOwner::Viewer, text_of(awaiting_since)}};

    // An approval counts only after the rules above found no detected head change and no thread
    // waiting for the viewer.
    if (latest && latest->decision == "approved")
        return {WorkflowState::Approved,
                "You already approved this pull request.",
                {TurnOwner::None, latest->submitted_at}};

    // An unparsable update time never makes a pull request stale.
    if (auto updated = parse_time_milliseconds(record.updated_at);
        updated && epoch_milliseconds(now) - *updated >= stale_after_days * kMillisecondsPerDay)
        return {WorkflowState::Stale,
                "No activity for " + std::to_string(stale_after_days) + " days.",
                {TurnOwner::None, record.updated_at}};

    return {WorkflowState::Watching, "No reviewer action is currently required.", {TurnOwner::None, record.updated_at}};
}

// The smallest possible key puts entries with an unreadable update time last within their group,
// since larger keys sort first.
long long updated_order_key(const ReviewStateEntry& entry) {
    return parse_time_milliseconds(entry.pull_request.updated_at).value_or(LLONG_MIN);
}

void order_entries(std::vector<ReviewStateEntry>& entries) {
    // Compares the unanswered flag, then the state's rank, then the newest update. An unanswered
    // request last updated a month ago therefore precedes a thread updated today. Full ties keep
    // their input order because the sort is stable.
    std::stable_sort(entries.begin(), entries.end(), [](const ReviewStateEntry& left, const ReviewStateEntry& right) {
        if (left.unanswered_review_request != right.unanswered_review_request) return left.unanswered_review_request;
        int left_rank = workflow_state_rank(left.workflow_state);
        int right_rank = workflow_state_rank(right.workflow_state);
        if (left_rank != right_rank) return left_rank < right_rank;
        return updated_order_key(left) > updated_order_key(right);
    });
}

}  // namespace

std::string workflow_state_name(WorkflowState state) {
    for (const auto& [value, name] : kWorkflowStateNames)
        if (value == state) return name;
    return "watching";
}

std::optional<WorkflowState> parse_workflow_state(std::string_view name) {
    for (const auto& [value, text] : kWorkflowStateNames)
        if (name == text) return value;
    return std::nullopt;
}

// The rank is the enumerator's numeric value, so reordering the enumeration reorders the inbox;
// the order of the name table has no effect on it.
int workflow_state_rank(WorkflowState state) {
    return static_cast<int>(state);
}

std::string turn_owner_name(TurnOwner owner) {
    switch (owner) {
        case TurnOwner::Viewer:
            return "viewer";
        case TurnOwner::Author:
            return "author";
        case TurnOwner::None:
            return "none";
    }
    return "none";
}

std::optional<TurnOwner> parse_turn_owner(std::string_view name) {
    if (name == "viewer") return TurnOwner::Viewer;
    if (name == "author") return TurnOwner::Author;
    if (name == "none") return TurnOwner::None;
    return std::nullopt;
}

void to_json(Json& json, const Turn& turn) {
    json = Json::object();
    json["owner"] = turn_owner_name(turn.owner);
    put_optional(json, "sinceEventAt", turn.since_event_at);
}

void to_json(Json& json, const ReviewStateEntry& entry) {
    json = Json::object();
    json["pullRequest"] = entry.pull_request;
    json["workflowState"] = workflow_state_name(entry.workflow_state);
    json["reason"] = entry.reason;
    json["turn"] = entry.turn;
    put_optional(json, "lastSeenAt", entry.last_seen_at);
    json["unseenActivityCount"] = entry.unseen_activity_count;
    json["unansweredReviewRequest"] = entry.unanswered_review_request;
}

void to_json(Json& json, const ReviewerInbox& inbox) {
    json = Json::object();
    json["viewer"] = inbox.viewer;
    json["actors"] = inbox.actors;
    json["items"] = inbox.items;
    json["inactiveItems"] = inbox.inactive_items;
}

// The returned pointer refers to an element of the record's reviews, so it must not be used after
// the record is moved or that list changes. It is null if the login has no review.
const ReviewRecord* latest_review_by(const PullRequestRecord& record, std::string_view login) {
    const ReviewRecord* latest = nullptr;
    std::optional<long long> latest_time;
    for (const ReviewRecord& review : record.reviews) {
        if (!same_login(review.reviewer_id, login)) continue;
        auto submitted = parse_time_milliseconds(review.submitted_at);
        // The first matching review is taken even if its time does not parse, so a reviewer with
        // only unreadable times still has a latest review. Any readable time then replaces an
        // unreadable one, and equal times keep the earlier element.
        if (!latest || (submitted && (!latest_time || *submitted > *latest_time))) {
            latest = &review;
            latest_time = submitted;
        }
    }
    return latest;
}

// Tells only that the commit ids differ, not which is newer. Without a review or a known reviewed
// commit the answer is false.
bool head_moved_since(const PullRequestRecord& record, const ReviewRecord* review) {
    return review && review->commit_sha && !review->commit_sha->empty() &&
           *review->commit_sha != record.latest_commit_sha;
}

// Looks at reviews and comments across the whole pull request and needs one strictly later than
// the given time. A missing or unreadable time gives false, which callers take as no response yet.
bool viewer_responded_after(const PullRequestRecord& record, std::string_view viewer_login,
                            const std::optional<std::string>& time) {
    auto threshold = parse_time_milliseconds(time);
    if (!threshold) return false;
    auto later = [&](const std::string& text) {
        auto parsed = parse_time_milliseconds(text);
        return parsed && *parsed > *threshold;
    };
    for (const ReviewRecord& review : record.reviews)
        if (same_login(review.reviewer_id, viewer_login) && later(review.submitted_at)) return true;
    for (const CommentRecord& comment : record.comments)
        if (same_login(comment.author_id, viewer_login) && later(comment.created_at)) return true;
    return false;
}

bool thread_awaits_viewer(const PullRequestRecord& record, const ReviewThreadRecord& thread,
                          std::string_view viewer_login) {
    if (thread.is_resolved) return false;
    if (!contains_login(thread.participant_ids, viewer_login)) return false;
    if (thread.last_actor_id && same_login(*thread.last_actor_id, viewer_login)) return false;
    // A later review or comment by the viewer elsewhere in the pull request also counts as a
    // reply, because comments are not tied to threads here.
    return !viewer_responded_after(record, viewer_login, thread.last_activity_at);
}

ReviewStateEntry derive_review_state(PullRequestRecord record, std::string_view viewer_login, TimePoint now,
                                     const std::optional<std::string>& last_seen_at, int stale_after_days) {
    // The verdict and the unseen count both read the record, so they must be computed before it is
    // moved into the entry.
    Verdict verdict = decide(record, viewer_login, now, stale_after_days);
    ReviewStateEntry entry;
    entry.unseen_activity_count = unseen_activity_count(record, last_seen_at);
    entry.pull_request = std::move(record);
    entry.workflow_state = verdict.state;
    entry.reason = std::move(verdict.reason);
    entry.turn = std::move(verdict.turn);
    entry.last_seen_at = last_seen_at;
    entry.unanswered_review_request = verdict.unanswered_review_request;
    return entry;
}

ReviewerInbox build_reviewer_inbox(InboxInput input) {
    ReviewerInbox inbox;
    // Moved before the loop, which is why the login is read from the inbox there and no longer
    // from the input.
    inbox.viewer = std::move(input.viewer);
    inbox.actors = std::move(input.actors);
    for (PullRequestRecord& record : input.pull_requests) {
        // Stays empty for a pull request without a recorded visit, which makes all its activity
        // count as unseen.
        std::optional<std::string> last_seen_at;
        if (auto found = input.last_seen_at_by_pull_request_id.find(record.id);
            found != input.last_seen_at_by_pull_request_id.end())
            last_seen_at = found->second;
        // Records are large (every child row): moved into their entries, never copied.
        ReviewStateEntry entry =
            derive_review_state(std::move(record), inbox.viewer.login, input.now, last_seen_at, input.stale_after_days);
        (entry.workflow_state == WorkflowState::Inactive ? inbox.inactive_items : inbox.items)
            .push_back(std::move(entry));
    }
    // The lists are sorted separately. Inactive entries share one state and never carry the
    // unanswered flag, so theirs ends up ordered by newest update alone.
    order_entries(inbox.items);
    order_entries(inbox.inactive_items);
    return inbox;
}

}  // namespace quorvane::domain
