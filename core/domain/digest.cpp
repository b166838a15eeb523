/*
 * Condenses the board items into a ranked, size-limited digest and converts that digest to and
 * from JSON. Building keeps the open items, sorts them, counts the metrics over all of them, and
 * only then copies the leading ones into digest items. The JSON writers and readers come in pairs
 * that share their member names, so a name changed in one must be changed in the other. Readers
 * replace the fields of their target, including optional ones, so an object can be read into
 * twice.
 */
#include "core/domain/digest.hpp"

#include <algorithm>
#include <climits>
#include <set>

#include "core/domain/ages.hpp"
#include "core/domain/json_members.hpp"
#include "core/domain/text_order.hpp"

namespace quorvane::domain {

namespace {

int waiting_on_rank(TurnOwner owner) {
    switch (owner) {
        case TurnOwner::Viewer:
            return 0;
        case TurnOwner::Author:
            return 1;
        case TurnOwner::None:
            return 2;
    }
    // Reached only by a value outside the named enumerators, which then ranks with the items that
    // wait on nobody.
    return 2;
}

// Overdue first, then stale (even when also elevated), then elevated.
int attention_rank(const ReviewerInboxItem& item) {
    if (item.waiting_urgency == WaitingUrgency::Overdue) return 0;
    if (item.workflow_state == WorkflowState::Stale) return 1;
    if (item.waiting_urgency == WaitingUrgency::Elevated) return 2;
    return 3;
}

// Compares by one key after another, moving on only when the current key is equal on both sides.
// Each key must be compared the same way in both directions, because the sort needs a consistent
// strict order.
bool digest_order(const ReviewerInboxItem* left, const ReviewerInboxItem* right) {
    // When the flags differ, returning the left one puts the item with the unanswered request
    // first. It outweighs every later key: such an item waiting on the author (rank 1) still
    // precedes one without a request that waits on the viewer (rank 0).
    if (left->unanswered_review_request != right->unanswered_review_request) return left->unanswered_review_request;
    if (int l = waiting_on_rank(left->waiting_on), r = waiting_on_rank(right->waiting_on); l != r) return l < r;
    if (int l = attention_rank(*left), r = attention_rank(*right); l != r) return l < r;
    if (left->unseen_event_count != right->unseen_event_count)
        return left->unseen_event_count > right->unseen_event_count;
    // An item whose update time is missing or unparsable gets the smallest possible value, so it
    // sorts after the dated ones instead of making the comparison fail. Two such items tie here
    // and are decided by repository and number.
    long long left_updated = parse_time_milliseconds(left->updated_at_iso).value_or(LLONG_MIN);
    long long right_updated = parse_time_milliseconds(right->updated_at_iso).value_or(LLONG_MIN);
    if (left_updated != right_updated) return left_updated > right_updated;
    if (int order = compare_locale_text(left->repository, right->repository); order != 0) return order < 0;
    return left->number < right->number;
}

}  // namespace

// Flattens one board item into the smaller shape of the digest, replacing nested records by
// counts, names or short texts. Discussion excerpts are not filled here and keep their default.
BoardDigestItem to_digest_item(const ReviewerInboxItem& item) {
    BoardDigestItem digest;
    digest.id = item.id;
    digest.repository = item.repository;
    digest.number = item.number;
    digest.title = item.title;
    digest.description = item.description;
    digest.author_login = item.author_login;
    digest.waiting_on = item.waiting_on;
    digest.waiting_age = item.waiting_age;
    digest.waiting_urgency = item.waiting_urgency;
    // The stalled metric in build_board_digest uses the same function, so the flag and the count
    // follow one rule.
    digest.is_stalled = is_stalled(item);
    digest.opened_at = item.opened_at;
    digest.updated_at = item.updated_at;
    digest.updated_at_iso = item.updated_at_iso;
    digest.state = item.state;
    digest.reason = item.reason;
    digest.turn_rationale = item.turn_rationale;
    digest.turn_confidence = item.turn_confidence;
    // The three size figures are set together or not at all, which keeps an unknown size distinct
    // from a change of zero lines.
    if (item.size) {
        digest.additions = item.size->additions;
        digest.deletions = item.size->deletions;
        digest.file_count = item.size->file_count;
    }
    digest.new_commit_count = item.new_commit_count;
    digest.new_reply_count = item.new_reply_count;
    // Depends only on whether a last-looked time exists, not on how many events are unseen.
    digest.viewer_never_looked = !item.since_you_looked_at_iso.has_value();
    digest.unresolved_thread_count = item.unresolved_thread_count;
    digest.total_thread_count = item.total_thread_count;
    // Counts over all threads, while the thread list further down is capped. The count can
    // therefore exceed the number of listed threads that await a reply.
    digest.awaiting_your_reply_count = std::count_if(
        item.review_threads.begin(), item.review_threads.end(),
        [](const ReviewThreadItem& thread) { return thread.status == "unresolved" && thread.awaiting_your_reply; });
    digest.review_rounds = item.review_rounds;
    if (item.checks) digest.checks_state = item.checks->state;
    digest.approval_stale = item.approval_stale;
    digest.user_last_review_decision = item.user_last_review_decision;
    // Labels past the limit are dropped in item order, without any ranking.
    for (size_t index = 0; index < item.labels.size() && index < kDigestLabelLimit; ++index)
        digest.labels.push_back(item.labels[index].name);
    for (const OtherReviewer& reviewer : item.other_reviewers)
        digest.other_reviewers.push_back({reviewer.login, reviewer.decision});
    if (item.since_last_review) {
        const SinceLastReview& since = *item.since_last_review;
        // The commits are reduced to their number; the digest does not carry the commits
        // themselves.
        digest.since_last_review =
            DigestSinceLastReview{since.decision, since.reviewed_at, static_cast<long long>(since.commits.size()),
                                  since.reply_count, since.threads_resolved_count};
    }
    // Activity events are already newest first.
    for (const ActivityEventItem& event : item.activity_events) {
        // The limit applies to collected events, not to scanned ones, so events already seen use
        // up no room. Because the newest come first, the ones cut off are the oldest. An actor
        // "ana" with the action "pushed" becomes "ana pushed".
        if (digest.unseen_events.size() >= kDigestUnseenEventLimit) break;
        if (event.is_new) digest.unseen_events.push_back(event.actor + " " + event.action);
    }
    for (const ReviewThreadItem& thread : item.review_threads) {
        // As with the events, only kept entries count towards the limit: resolved threads are
        // passed over and the first unresolved ones are taken in item order.
        if (digest.unresolved_threads.size() >= kDigestUnresolvedThreadLimit) break;
        if (thread.status == "unresolved")
            digest.unresolved_threads.push_back({thread.excerpt, thread.last_actor_login, thread.awaiting_your_reply});
    }
    return digest;
}

BoardDigest build_board_digest(const std::vector<ReviewerInboxItem>& board_items,
                               const std::optional<std::string>& since_visit_label) {
    // Sorting pointers avoids moving whole items. They stay valid because board_items is not
    // changed while this function runs.
    std::vector<const ReviewerInboxItem*> open;
    for (const ReviewerInboxItem& item : board_items)
        if (item.state == "open") open.push_back(&item);
    // Items that tie on every key keep their board order, so the same input gives the same digest.
    std::stable_sort(open.begin(), open.end(), digest_order);

    BoardDigest digest;
    BoardMetrics& metrics = digest.metrics;
    std::set<std::string> repositories;
    // The metrics cover every open item, including those the limit later leaves out of the list,
    // so they can exceed what a reader counts in the items.
    for (const ReviewerInboxItem* item : open) {
        repositories.insert(item->repository);
        // An item that waits on nobody raises neither of these two counters, so their sum can be
        // below the open count. The stalled and activity counters are independent, and one item
        // may raise several.
        if (item->waiting_on == TurnOwner::Viewer) ++metrics.your_move_count;
        if (item->waiting_on == TurnOwner::Author) ++metrics.waiting_on_author_count;
        if (is_stalled(*item)) ++metrics.stalled_count;
        if (item->unseen_event_count > 0) ++metrics.active_since_last_visit_count;
    }
    metrics.open_review_count = static_cast<long long>(open.size());
    metrics.repository_count = static_cast<long long>(repositories.size());
    // The comparison guards the subtraction: sizes are unsigned, so with fewer items than the
    // limit the difference would wrap to a huge number. Three items over the limit give 3.
    metrics.omitted_count = open.size() > kDigestItemLimit ? static_cast<long long>(open.size() - kDigestItemLimit) : 0;
    metrics.since_visit_label = since_visit_label;
    // The cut comes after the sort, so the omitted items are the lowest ranked ones.
    for (size_t index = 0; index < open.size() && index < kDigestItemLimit; ++index)
        digest.items.push_back(to_digest_item(*open[index]));
    return digest;
}

void to_json(Json& json, const BoardMetrics& metrics) {
    json = Json::object();
    json["openReviewCount"] = metrics.open_review_count;
    json["repositoryCount"] = metrics.repository_count;
    json["yourMoveCount"] = metrics.your_move_count;
    json["waitingOnAuthorCount"] = metrics.waiting_on_author_count;
    json["stalledCount"] = metrics.stalled_count;
    json["activeSinceLastVisitCount"] = metrics.active_since_last_visit_count;
    json["omittedCount"] = metrics.omitted_count;
    put_optional(json, "sinceVisitLabel", metrics.since_visit_label);
}

void from_json(const Json& json, BoardMetrics& metrics) {
    metrics.open_review_count = read_integer(json, "openReviewCount");
    metrics.repository_count = read_integer(json, "repositoryCount");
    metrics.your_move_count = read_integer(json, "yourMoveCount");
    metrics.waiting_on_author_count = read_integer(json, "waitingOnAuthorCount");
    metrics.stalled_count = read_integer(json, "stalledCount");
    metrics.active_since_last_visit_count = read_integer(json, "activeSinceLastVisitCount");
    metrics.omitted_count = read_integer(json, "omittedCount");
    metrics.since_visit_label = read_optional_text(json, "sinceVisitLabel");
}

void to_json(Json& json, const DigestOtherReviewer& reviewer) {
    json = Json{{"login", reviewer.login}, {"decision", reviewer.decision}};
}

void from_json(const Json& json, DigestOtherReviewer& reviewer) {
    reviewer.login = read_text(json, "login");
    reviewer.decision = read_text(json, "decision");
}

void to_json(Json& json, const DigestSinceLastReview& since) {
    json = Json::object();
    json["decision"] = since.decision;
    json["reviewedAt"] = since.reviewed_at;
    json["commitCount"] = since.commit_count;
    json["replyCount"] = since.reply_count;
    json["threadsResolvedCount"] = since.threads_resolved_count;
}

void from_json(const Json& json, DigestSinceLastReview& since) {
    since.decision = read_text(json, "decision");
    since.reviewed_at = read_text(json, "reviewedAt");
    since.commit_count = read_integer(json, "commitCount");
    since.reply_count = read_integer(json, "replyCount");
    since.threads_resolved_count = read_integer(json, "threadsResolvedCount");
}

void to_json(Json& json, const DigestThread& thread) {
    json = Json::object();
    json["excerpt"] = thread.excerpt;
    put_optional(json, "lastActorLogin", thread.last_actor_login);
    json["awaitingYourReply"] = thread.awaiting_your_reply;
}

void from_json(const Json& json, DigestThread& thread) {
    thread.excerpt = read_text(json, "excerpt");
    thread.last_actor_login = read_optional_text(json, "lastActorLogin");
    thread.awaiting_your_reply = read_bool(json, "awaitingYourReply");
}

void to_json(Json& json, const DiscussionExcerpt& excerpt) {
    json = Json::object();
    json["actor"] = excerpt.actor;
    json["body"] = excerpt.body;
    json["occurredAt"] = excerpt.occurred_at;
    json["source"] = excerpt.source;
    put_optional(json, "filePath", excerpt.file_path);
    put_optional(json, "line", excerpt.line);
}

void from_json(const Json& json, DiscussionExcerpt& excerpt) {
    excerpt.actor = read_text(json, "actor");
    excerpt.body = read_text(json, "body");
    excerpt.occurred_at = read_text(json, "occurredAt");
    excerpt.source = read_text(json, "source");
    excerpt.file_path = read_optional_text(json, "filePath");
    excerpt.line = read_optional_integer(json, "line");
}

void to_json(Json& json, const BoardDigestItem& item) {
    json = Json::object();
    json["id"] = item.id;
    json["repository"] = item.repository;
    json["number"] = item.number;
    json["title"] = item.title;
    put_optional(json, "description", item.description);
    json["authorLogin"] = item.author_login;
    // Both enumerations are stored as names, and the reader parses these names back; a renamed
    // value would no longer be recognised in digests written earlier.
    json["waitingOn"] = waiting_on_name(item.waiting_on);
    json["waitingAge"] = item.waiting_age;
    json["waitingUrgency"] = waiting_urgency_name(item.waiting_urgency);
    json["isStalled"] = item.is_stalled;
    json["openedAt"] = item.opened_at;
    json["updatedAt"] = item.updated_at;
    json["updatedAtIso"] = item.updated_at_iso;
    json["state"] = item.state;
    json["reason"] = item.reason;
    put_optional(json, "turnRationale", item.turn_rationale);
    put_optional(json, "turnConfidence", item.turn_confidence);
    put_optional(json, "additions", item.additions);
    put_optional(json, "deletions", item.deletions);
    put_optional(json, "fileCount", item.file_count);
    json["newCommitCount"] = item.new_commit_count;
    json["newReplyCount"] = item.new_reply_count;
    json["viewerNeverLooked"] = item.viewer_never_looked;
    json["unresolvedThreadCount"] = item.unresolved_thread_count;
    json["totalThreadCount"] = item.total_thread_count;
    json["awaitingYourReplyCount"] = item.awaiting_your_reply_count;
    json["reviewRounds"] = item.review_rounds;
    put_optional(json, "checksState", item.checks_state);
    json["approvalStale"] = item.approval_stale;
    json["userLastReviewDecision"] = item.user_last_review_decision;
    json["labels"] = item.labels;
    json["otherReviewers"] = item.other_reviewers;
    put_optional(json, "sinceLastReview", item.since_last_review);
    json["unseenEvents"] = item.unseen_events;
    json["unresolvedThreads"] = item.unresolved_threads;
    put_optional(json, "discussionExcerpts", item.discussion_excerpts);
}

void from_json(const Json& json, BoardDigestItem& item) {
    item.id = read_text(json, "id");
    item.repository = read_text(json, "repository");
    item.number = read_integer(json, "number");
    item.title = read_text(json, "title");
    item.description = read_optional_text(json, "description");
    item.author_login = read_text(json, "authorLogin");
    // An unrecognised or missing name reads as nobody's turn instead of failing the whole digest;
    // the urgency below falls back to None in the same way.
    item.waiting_on = parse_waiting_on(read_text(json, "waitingOn")).value_or(TurnOwner::None);
    item.waiting_age = read_text(json, "waitingAge");
    item.waiting_urgency = parse_waiting_urgency(read_text(json, "waitingUrgency")).value_or(WaitingUrgency::None);
    item.is_stalled = read_bool(json, "isStalled");
    item.opened_at = read_text(json, "openedAt");
    item.updated_at = read_text(json, "updatedAt");
    item.updated_at_iso = read_text(json, "updatedAtIso");
    item.state = read_text(json, "state");
    item.reason = read_text(json, "reason");
    item.turn_rationale = read_optional_text(json, "turnRationale");
    item.turn_confidence = read_optional_text(json, "turnConfidence");
    item.additions = read_optional_integer(json, "additions");
    item.deletions = read_optional_integer(json, "deletions");
    item.file_count = read_optional_integer(json, "fileCount");
    item.new_commit_count = read_integer(json, "newCommitCount");
    item.new_reply_count = read_integer(json, "newReplyCount");
    item.viewer_never_looked = read_bool(json, "viewerNeverLooked");
    item.unresolved_thread_count = read_integer(json, "unresolvedThreadCount");
    item.total_thread_count = read_integer(json, "totalThreadCount");
    item.awaiting_your_reply_count = read_integer(json, "awaitingYourReplyCount");
    item.review_rounds = read_integer(json, "reviewRounds");
    item.checks_state = read_optional_text(json, "checksState");
    item.approval_stale = read_bool(json, "approvalStale");
    item.user_last_review_decision = read_text(json, "userLastReviewDecision");
    item.labels = read_text_list(json, "labels");
    item.other_reviewers = read_list<DigestOtherReviewer>(json, "otherReviewers");
    // The reset is needed because the assignment below runs only for an object. Without it, an
    // item read into a second time would keep the earlier review.
    item.since_last_review.reset();
    if (const Json* since = find_member(json, "sinceLastReview"); since && since->is_object())
        item.since_last_review = since->get<DigestSinceLastReview>();
    item.unseen_events = read_text_list(json, "unseenEvents");
    item.unresolved_threads = read_list<DigestThread>(json, "unresolvedThreads");
    item.discussion_excerpts.reset();
    // An array, even an empty one, leaves the optional set, while a missing member or another type
    // leaves it unset. Callers can thus tell "no excerpts found" from "no excerpts given".
    if (const Json* excerpts = find_member(json, "discussionExcerpts"); excerpts && excerpts->is_array())
        item.discussion_excerpts = read_list<DiscussionExcerpt>(json, "discussionExcerpts");
}

void to_json(Json& json, const BoardDigest& digest) {
    json = Json::object();
    json["metrics"] = digest.metrics;
    json["items"] = digest.items;
}

void from_json(const Json& json, BoardDigest& digest) {
    // Starting from fresh metrics clears old counts when the member is missing or not an object.
    digest.metrics = BoardMetrics{};
    if (const Json* metrics = find_member(json, "metrics"); metrics && metrics->is_object())
        digest.metrics = metrics->get<BoardMetrics>();
    // The metrics are taken as stored and not recounted from these items, which could not work:
    // the list may be cut short, while the counts cover all open items.
    digest.items = read_list<BoardDigestItem>(json, "items");
}

}  // namespace quorvane::domain
