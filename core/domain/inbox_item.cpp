/*
 * Turns one review state entry into the display-ready item of the board and writes that item as
 * JSON. build_inbox_item first finds the last moment the viewer saw the pull request, then
 * measures the activity of others against it, then settles whose turn it is and since when, which
 * gives the waiting age and urgency. Helpers in the unnamed namespace derive the review history,
 * size, reviewers and threads from the same record. Times travel as text and are parsed again at
 * each comparison; one that does not parse never counts as new and sorts last among newest-first
 * lists. Nothing is shared between calls: the result depends on the arguments, including the clock
 * value passed in.
 */
#include "core/domain/inbox_item.hpp"

#include <algorithm>
#include <climits>

#include "core/domain/ages.hpp"
#include "core/domain/json_members.hpp"
#include "core/util/time.hpp"

namespace quorvane::domain {

namespace {

constexpr long long kMillisecondsPerHour = 3600LL * 1000;

// Keeps the latest of the times offered, as its original text and as milliseconds. An empty text
// means no usable time was offered, so check text before reading milliseconds, which then still
// holds its LLONG_MIN start value.
struct LatestTime {
    std::optional<std::string> text;
    long long milliseconds = LLONG_MIN;

    void offer(const std::optional<std::string>& candidate) {
        auto parsed = parse_time_milliseconds(candidate);
        // Missing or unparsable candidates are ignored. The first usable one is taken whatever its
        // value, and on a tie the earlier offer stays.
        if (parsed && (!text || *parsed > milliseconds)) {
            text = candidate;
            milliseconds = *parsed;
        }
    }
};

// The threshold must hold a value, because it is dereferenced without a check; both callers test
// it first. An unparsable time, or one equal to the threshold, gives false.
bool strictly_after(const std::string& time, const std::optional<long long>& threshold) {
    auto parsed = parse_time_milliseconds(time);
    return parsed && *parsed > *threshold;
}

// The event has a time and is later than the since-you-looked time, or the
// viewer never looked at all.
bool is_new_event(const ActivityEventRecord& event, const std::optional<long long>& since_you_looked) {
    auto occurred = parse_time_milliseconds(event.occurred_at);
    // An event at exactly the looked-at time is not new. This matters because the viewer's own
    // events feed that time, so the event that set it must not be reported back as new.
    return occurred && (!since_you_looked || *occurred > *since_you_looked);
}

// Newest first; events whose time does not parse go last, in their own order.
std::vector<const ActivityEventRecord*> events_newest_first(const PullRequestRecord& record) {
    // The pointers refer into record.activity, so the result is usable only while the record lives
    // and its activity list is unchanged.
    std::vector<const ActivityEventRecord*> events;
    for (const ActivityEventRecord& event : record.activity) events.push_back(&event);
    std::stable_sort(events.begin(), events.end(),
                     [](const ActivityEventRecord* left, const ActivityEventRecord* right) {
                         return parse_time_milliseconds(left->occurred_at).value_or(LLONG_MIN) >
                                parse_time_milliseconds(right->occurred_at).value_or(LLONG_MIN);
                     });
    return events;
}

// Removes the leading login, because the item carries the actor separately. For login "mira" the
// prefix is "mira " with 5 characters, so "mira pushed a commit" becomes "pushed a commit". The
// space in the prefix keeps "miranda pushed a commit" whole, as does any title that does not start
// with the login.
std::string event_action(const std::string& title, const std::string& actor_login) {
    const std::string prefix = actor_login + " ";
    if (title.size() >= prefix.size() && same_login(std::string_view(title).substr(0, prefix.size()), prefix))
        return title.substr(prefix.size());
    return title;
}

// Measures how long the current owner has been waited on. With no owner or no usable start time
// there is nothing to measure, and the result is None.
WaitingUrgency urgency_of(TurnOwner owner, const std::optional<std::string>& waiting_since, TimePoint now,
                          const AttentionThresholds& thresholds) {
    if (owner == TurnOwner::None) return WaitingUrgency::None;
    auto since = parse_time_milliseconds(waiting_since);
    if (!since) return WaitingUrgency::None;
    long long elapsed = epoch_milliseconds(now) - *since;
    // The overdue limit is tested first, since a wait past it would normally pass the elevated
    // limit too. Both limits are inclusive: with an overdue limit of 48 hours, 48 * 3,600,000 =
    // 172,800,000 ms is already Overdue.
    if (elapsed >= thresholds.overdue_after_hours * kMillisecondsPerHour) return WaitingUrgency::Overdue;
    if (elapsed >= thresholds.elevated_after_hours * kMillisecondsPerHour) return WaitingUrgency::Elevated;
    return WaitingUrgency::None;
}

// Collects what happened after the viewer's latest review. The result is nullopt when there is no
// review, or when nothing was counted and the head has not moved.
std::optional<SinceLastReview> since_last_review(const PullRequestRecord& record, const ReviewRecord* latest,
                                                 bool head_moved, TimePoint now) {
    if (!latest) return std::nullopt;
    SinceLastReview since;
    since.decision = latest->decision;
    since.reviewed_at = relative_time_text(latest->submitted_at, now);
    auto reviewed = parse_time_milliseconds(latest->submitted_at);
    std::vector<const ActivityEventRecord*> commits;
    // Guards the dereference in strictly_after. If the review time does not parse, no event is
    // counted, yet a moved head still produces a result with zero counts.
    if (reviewed) {
        for (const ActivityEventRecord& event : record.activity) {
            if (!strictly_after(event.occurred_at, reviewed)) continue;
            if (event.type == "commit") {
                commits.push_back(&event);
            } else if ((event.type == "comment" || event.type == "review") &&
                       !same_login(event.actor_id, latest->reviewer_id)) {
                ++since.reply_count;
            } else if (event.type == "thread_resolved") {
                ++since.threads_resolved_count;
            }
        }
    }
    std::stable_sort(
        commits.begin(), commits.end(), [](const ActivityEventRecord* left, const ActivityEventRecord* right) {
            // Both times can be dereferenced because an event enters commits only after
            // strictly_after has parsed its time. The order is oldest first, the reverse of
            // events_newest_first.
            return *parse_time_milliseconds(left->occurred_at) < *parse_time_milliseconds(right->occurred_at);
        });
    for (const ActivityEventRecord* commit : commits)
        since.commits.push_back({commit->id, commit->title, relative_time_text(commit->occurred_at, now)});
    // A moved head alone is worth telling, even when no event was recorded.
    if (!head_moved && since.commits.empty() && since.reply_count == 0 && since.threads_resolved_count == 0)
        return std::nullopt;
    return since;
}

// Counts the viewer's change requests that were followed by at least one later commit. With
// requests on days 1 and 3 and a commit on day 2, only the first counts, giving 1. Two requests
// before the same commit both count, giving 2.
long long review_rounds(const PullRequestRecord& record, std::string_view viewer_login) {
    long long rounds = 0;
    for (const ReviewRecord& review : record.reviews) {
        if (!same_login(review.reviewer_id, viewer_login) || review.decision != "changes_requested") continue;
        auto submitted = parse_time_milliseconds(review.submitted_at);
        if (!submitted) continue;
        bool followed = std::any_of(record.activity.begin(), record.activity.end(), [&](const ActivityEventRecord& e) {
            return e.type == "commit" && strictly_after(e.occurred_at, submitted);
        });
        if (followed) ++rounds;
    }
    return rounds;
}

// Without additions and deletions the size is unknown and nullopt is returned. If just one of them
// is recorded, the other is taken as 0; recorded zeros for both still give a size in bucket "S".
std::optional<SizeRecord> size_of(const PullRequestRecord& record) {
    if (!record.additions && !record.deletions) return std::nullopt;
    SizeRecord size;
    size.additions = record.additions.value_or(0);
    size.deletions = record.deletions.value_or(0);
    size.line_count = size.additions + size.deletions;
    size.file_count = record.changed_files;
    // The upper bounds are inclusive: 200 additions and 50 deletions make 250 lines and "M", while
    // 251 lines is "L" and 1001 is "XL".
    size.bucket = size.line_count <= 50 ? "S" : size.line_count <= 250 ? "M" : size.line_count <= 1000 ? "L" : "XL";
    return size;
}

// Lists everyone but the viewer once, reviewers first by newest review, then people who were only
// requested.
std::vector<OtherReviewer> other_reviewers(const PullRequestRecord& record, const ActorDirectory& actors,
                                           std::string_view viewer_login) {
    std::vector<const ReviewRecord*> reviews;
    for (const ReviewRecord& review : record.reviews) reviews.push_back(&review);
    std::stable_sort(reviews.begin(), reviews.end(), [](const ReviewRecord* left, const ReviewRecord* right) {
        return parse_time_milliseconds(left->submitted_at).value_or(LLONG_MIN) >
               parse_time_milliseconds(right->submitted_at).value_or(LLONG_MIN);
    });
    std::vector<OtherReviewer> listed;
    std::vector<std::string> seen;
    auto add = [&](const std::string& id, const std::string& decision) {
        // The first entry for an id wins. Since reviews arrive newest first, that entry holds the
        // reviewer's latest decision, so sorting and adding must stay in this order.
        if (same_login(id, viewer_login) || contains_login(seen, id)) return;
        seen.push_back(id);
        // Someone missing from the directory is still listed, just without name and avatar.
        const ActorRecord* actor = actors.find(id);
        listed.push_back({actors.display_login(id), actor ? actor->name : std::nullopt,
                          actor ? actor->avatar_url : std::nullopt, decision});
    };
    for (const ReviewRecord* review : reviews) add(review->reviewer_id, review->decision);
    // Runs after the reviews so that "pending" goes only to people without one. A reviewer who
    // approved and is requested again keeps "approved".
    for (const std::string& requested : record.requested_reviewer_ids) add(requested, "pending");
    return listed;
}

// Builds the thread list with unresolved threads ahead of resolved ones, each group in the order
// of the record.
std::vector<ReviewThreadItem> review_threads(const PullRequestRecord& record, const ActorDirectory& actors,
                                             std::string_view viewer_login) {
    std::vector<ReviewThreadItem> threads;
    for (const ReviewThreadRecord& thread : record.threads) {
        ReviewThreadItem item;
        item.id = thread.id;
        item.status = thread.is_resolved ? "resolved" : "unresolved";
        if (thread.file_path) {
            item.excerpt = *thread.file_path;
            if (thread.line) item.excerpt += ":" + std::to_string(*thread.line);
        } else {
            item.excerpt = "Review thread";
        }
        item.awaiting_your_reply = thread_awaits_viewer(record, thread, viewer_login);
        item.is_outdated = thread.is_outdated.value_or(false);
        if (thread.last_actor_id) {
            item.last_actor_login = actors.display_login(*thread.last_actor_id);
            if (const ActorRecord* actor = actors.find(*thread.last_actor_id)) item.last_actor_name = actor->name;
        }
        threads.push_back(std::move(item));
    }
    // Selects on the status text set in the loop above, so the literal "unresolved" must be the
    // same in both places.
    std::stable_partition(threads.begin(), threads.end(),
                          [](const ReviewThreadItem& thread) { return thread.status == "unresolved"; });
    return threads;
}

}  // namespace

// These names go into the JSON and are read back by parse_waiting_urgency, so the two functions
// must change together. The return after the switch covers a value outside the enumerators.
std::string waiting_urgency_name(WaitingUrgency urgency) {
    switch (urgency) {
        case WaitingUrgency::None:
            return "none";
        case WaitingUrgency::Elevated:
            return "elevated";
        case WaitingUrgency::Overdue:
            return "overdue";
    }
    return "none";
}

// Matches the exact spelling; any other text, including an empty one, gives nullopt, not None, so
// callers can tell an unknown name from "none".
std::optional<WaitingUrgency> parse_waiting_urgency(std::string_view name) {
    if (name == "none") return WaitingUrgency::None;
    if (name == "elevated") return WaitingUrgency::Elevated;
    if (name == "overdue") return WaitingUrgency::Overdue;
    return std::nullopt;
}

std::string waiting_on_name(TurnOwner owner) {
    switch (owner) {
        case TurnOwner::Viewer:
            return "you";
        case TurnOwner::Author:
            return "author";
        case TurnOwner::None:
            return "none";
    }
    return "none";
}

// The inverse of waiting_on_name: the viewer is spelled "you" here, so "viewer" is not recognised
// and gives nullopt.
std::optional<TurnOwner> parse_waiting_on(std::string_view name) {
    if (name == "you") return TurnOwner::Viewer;
    if (name == "author") return TurnOwner::Author;
    if (name == "none") return TurnOwner::None;
    return std::nullopt;
}

// Eight states share six lanes: NeedsThreadAttention joins UpdatedSinceReview, and Inactive joins
// Watching. A lane therefore cannot be turned back into its state, which is why the item keeps
// both.
std::string lane_id(WorkflowState state) {
    switch (state) {
        case WorkflowState::NeedsReview:
            return "needs_review";
        case WorkflowState::WaitingOnAuthor:
            return "waiting_on_author";
        case WorkflowState::UpdatedSinceReview:
        case WorkflowState::NeedsThreadAttention:
            return "updated_since_review";
        case WorkflowState::Approved:
            return "approved";
        case WorkflowState::Stale:
            return "stale";
        case WorkflowState::Watching:
        case WorkflowState::Inactive:
            return "watching";
    }
    return "watching";
}

bool is_stalled(WorkflowState state, WaitingUrgency urgency) {
    return state == WorkflowState::Stale || urgency == WaitingUrgency::Overdue;
}

// Reads the urgency stored when the item was built, so the answer does not change as time passes
// until the item is built again.
bool is_stalled(const ReviewerInboxItem& item) {
    return is_stalled(item.workflow_state, item.waiting_urgency);
}

ReviewerInboxItem build_inbox_item(const ReviewStateEntry& entry, const ActorDirectory& actors,
                                   std::string_view viewer_login, TimePoint now, const AttentionThresholds& thresholds,
                                   const TurnVerdict* verdict) {
    const PullRequestRecord& record = entry.pull_request;
    // May be null when the viewer has not reviewed; each use of latest below checks for that.
    const ReviewRecord* latest = latest_review_by(record, viewer_login);
    const bool head_moved = head_moved_since(record, latest);

    // Since-you-looked: the latest moment the viewer demonstrably saw the pull request.
    LatestTime since_you_looked;
    // Three kinds of evidence compete: the recorded visit, the latest review and the viewer's own
    // activity. With a visit on Monday and a comment by the viewer on Wednesday, activity up to
    // Wednesday counts as seen.
    since_you_looked.offer(entry.last_seen_at);
    if (latest) since_you_looked.offer(latest->submitted_at);
    for (const ActivityEventRecord& event : record.activity)
        if (same_login(event.actor_id, viewer_login)) since_you_looked.offer(event.occurred_at);
    // Turns "no usable time" into nullopt, which is_new_event reads as never looked, so every
    // event with a valid time is then new.
    std::optional<long long> looked_at;
    if (since_you_looked.text) looked_at = since_you_looked.milliseconds;

    // New activity by others.
    long long new_commits = 0;
    long long new_replies = 0;
    LatestTime latest_new_by_others;
    for (const ActivityEventRecord& event : record.activity) {
        // The viewer's own events are skipped here because with no looked-at time the time test
        // alone would not be a reason to leave them out.
        if (same_login(event.actor_id, viewer_login) || !is_new_event(event, looked_at)) continue;
        if (event.type == "commit") ++new_commits;
        if (event.type == "comment" || event.type == "review") ++new_replies;
        // Any new event by others is offered, also types that neither counter includes, such as
        // "thread_resolved". It can thus set the waiting time while both counts stay 0.
        latest_new_by_others.offer(event.occurred_at);
    }

    // A verdict replaces owner and start time together. If its time does not parse, the choice
    // below falls back to activity, not to the time in entry.turn.
    const Turn turn = verdict ? Turn{verdict->owner, verdict->since_event_at} : entry.turn;

    // Waiting since: the turn's own time, else the freshest sign of life from
    // others, else the viewer's review, else the last update.
    std::optional<std::string> waiting_since;
    // Each source must parse before it is chosen, except the last: updated_at is taken unchecked,
    // and if it does not parse, urgency_of returns None.
    if (parse_time_milliseconds(turn.since_event_at))
        waiting_since = turn.since_event_at;
    else if (latest_new_by_others.text)
        waiting_since = latest_new_by_others.text;
    else if (latest && parse_time_milliseconds(latest->submitted_at))
        waiting_since = latest->submitted_at;
    else
        waiting_since = record.updated_at;

    ReviewerInboxItem item;
    item.id = record.id;
    item.repository = record.repository;
    item.number = record.number;
    item.title = record.title;
    item.description = record.description;
    item.url = record.url;
    item.state = record.state;
    item.author_login = actors.display_login(record.author_id);
    if (const ActorRecord* author = actors.find(record.author_id)) {
        item.author_name = author->name;
        item.author_avatar_url = author->avatar_url;
    }
    item.labels = record.labels;
    // State, reason and lane come from the entry even when a verdict changes the turn, so the lane
    // and waiting_on may point to different people.
    item.workflow_state = entry.workflow_state;
    item.reason = entry.reason;
    item.unanswered_review_request = entry.unanswered_review_request;
    item.lane_id = lane_id(entry.workflow_state);
    item.waiting_on = turn.owner;
    // Age and urgency use the same start time and must keep doing so to agree. The age is computed
    // even when nobody is waited on, while the urgency is then None.
    item.waiting_age = compact_age(waiting_since, now);
    item.waiting_urgency = urgency_of(turn.owner, waiting_since, now, thresholds);
    if (verdict) {
        item.turn_inferred = true;
        item.turn_rationale = verdict->rationale;
        item.turn_confidence = verdict->confidence;
    }
    item.updated_at = relative_time_text(record.updated_at, now);
    item.opened_at = relative_time_text(record.created_at, now);
    item.updated_at_iso = record.updated_at;
    // Reflects only the recorded visit. It can read "not seen yet" while since_you_looked_at_iso
    // is set from a review or comment by the viewer.
    item.last_seen_at = entry.last_seen_at ? relative_time_text(entry.last_seen_at, now) : "not seen yet";
    item.last_seen_at_iso = entry.last_seen_at;
    item.since_you_looked_at_iso = since_you_looked.text;
    item.user_last_review_decision = latest ? latest->decision : "pending";
    item.since_last_review = since_last_review(record, latest, head_moved, now);
    // Only the latest review matters: an approval followed by a change request is not a stale
    // approval, even if the head moved.
    item.approval_stale = latest && latest->decision == "approved" && head_moved;
    item.review_rounds = review_rounds(record, viewer_login);
    item.size = size_of(record);
    item.checks = record.status_check_rollup;
    item.other_reviewers = other_reviewers(record, actors, viewer_login);
    // Taken over from the entry, not derived from the two counters computed above, so it need not
    // equal their sum.
    item.unseen_event_count = entry.unseen_activity_count;
    item.new_commit_count = new_commits;
    item.new_reply_count = new_replies;
    item.total_thread_count = static_cast<long long>(record.threads.size());
    item.unresolved_thread_count = std::count_if(record.threads.begin(), record.threads.end(),
                                                 [](const ReviewThreadRecord& thread) { return !thread.is_resolved; });
    item.review_threads = review_threads(record, actors, viewer_login);
    for (const ActivityEventRecord* event : events_newest_first(record)) {
        // The display login serves both as the shown actor and as the prefix to strip, so a title
        // that starts with another form of the name keeps it.
        std::string actor = actors.display_login(event->actor_id);
        // The braces fill ActivityEventItem by position, so the values must follow the field order
        // of that struct; several neighbours are strings, and a swap would still compile.
        item.activity_events.push_back({event->id, event->type, actor, event_action(event->title, actor),
                                        relative_time_text(event->occurred_at, now), is_new_event(*event, looked_at)});
    }
    return item;
}

void to_json(Json& json, const SinceLastReviewCommit& commit) {
    json = Json{{"id", commit.id}, {"title", commit.title}, {"occurredAt", commit.occurred_at}};
}

void to_json(Json& json, const SinceLastReview& since) {
    // Starts from an empty object, so whatever the target held before is dropped. The other
    // writers that set keys one by one do the same.
    json = Json::object();
    json["decision"] = since.decision;
    json["reviewedAt"] = since.reviewed_at;
    // The list is converted element by element through the SinceLastReviewCommit overload above.
    json["commits"] = since.commits;
    json["replyCount"] = since.reply_count;
    json["threadsResolvedCount"] = since.threads_resolved_count;
}

void to_json(Json& json, const SizeRecord& size) {
    json = Json::object();
    json["additions"] = size.additions;
    json["deletions"] = size.deletions;
    json["lineCount"] = size.line_count;
    // Optional members go through put_optional, while plain members are assigned directly and so
    // always appear.
    put_optional(json, "fileCount", size.file_count);
    json["bucket"] = size.bucket;
}

void to_json(Json& json, const OtherReviewer& reviewer) {
    json = Json::object();
    json["login"] = reviewer.login;
    put_optional(json, "name", reviewer.name);
    put_optional(json, "avatarUrl", reviewer.avatar_url);
    json["decision"] = reviewer.decision;
}

void to_json(Json& json, const ReviewThreadItem& thread) {
    json = Json::object();
    json["id"] = thread.id;
    json["status"] = thread.status;
    json["excerpt"] = thread.excerpt;
    json["awaitingYourReply"] = thread.awaiting_your_reply;
    json["isOutdated"] = thread.is_outdated;
    put_optional(json, "lastActorLogin", thread.last_actor_login);
    put_optional(json, "lastActorName", thread.last_actor_name);
}

void to_json(Json& json, const ActivityEventItem& event) {
    json = Json::object();
    json["id"] = event.id;
    json["type"] = event.type;
    json["actor"] = event.actor;
    json["action"] = event.action;
    json["occurredAt"] = event.occurred_at;
    json["isNew"] = event.is_new;
}

void to_json(Json& json, const ReviewerInboxItem& item) {
    json = Json::object();
    json["id"] = item.id;
    json["repository"] = item.repository;
    json["number"] = item.number;
    json["title"] = item.title;
    put_optional(json, "description", item.description);
    json["url"] = item.url;
    json["state"] = item.state;
    json["authorLogin"] = item.author_login;
    put_optional(json, "authorName", item.author_name);
    put_optional(json, "authorAvatarUrl", item.author_avatar_url);
    json["labels"] = item.labels;
    // Enums are written by name, so reordering the enumerators does not change the JSON, but
    // changing a name function does.
    json["workflowState"] = workflow_state_name(item.workflow_state);
    json["reason"] = item.reason;
    json["unansweredReviewRequest"] = item.unanswered_review_request;
    json["laneId"] = item.lane_id;
    json["waitingOn"] = waiting_on_name(item.waiting_on);
    json["waitingAge"] = item.waiting_age;
    json["waitingUrgency"] = waiting_urgency_name(item.waiting_urgency);
    json["turnInferred"] = item.turn_inferred;
    put_optional(json, "turnRationale", item.turn_rationale);
    put_optional(json, "turnConfidence", item.turn_confidence);
    json["updatedAt"] = item.updated_at;
    json["openedAt"] = item.opened_at;
    json["updatedAtIso"] = item.updated_at_iso;
    json["lastSeenAt"] = item.last_seen_at;
    put_optional(json, "lastSeenAtIso", item.last_seen_at_iso);
    put_optional(json, "sinceYouLookedAtIso", item.since_you_looked_at_iso);
    json["userLastReviewDecision"] = item.user_last_review_decision;
    // Nested values such as this one, the size, reviewers, threads and events rely on the to_json
    // overloads above for their own keys.
    put_optional(json, "sinceLastReview", item.since_last_review);
    json["approvalStale"] = item.approval_stale;
    json["reviewRounds"] = item.review_rounds;
    put_optional(json, "size", item.size);
    put_optional(json, "checks", item.checks);
    json["otherReviewers"] = item.other_reviewers;
    json["unseenEventCount"] = item.unseen_event_count;
    json["newCommitCount"] = item.new_commit_count;
    json["newReplyCount"] = item.new_reply_count;
    json["unresolvedThreadCount"] = item.unresolved_thread_count;
    json["totalThreadCount"] = item.total_thread_count;
    json["reviewThreads"] = item.review_threads;
    json["activityEvents"] = item.activity_events;
}

}  // namespace quorvane::domain
