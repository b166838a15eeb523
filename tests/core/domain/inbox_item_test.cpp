/*
 * Covers how one pull request becomes an inbox item. A record is turned into a review state entry
 * against the fixed clock, and that entry into an item, together with the known actors, the
 * thresholds and an optional verdict; the expectations then read the item. Ages are whole units
 * rounded down, and logins match whatever letter case a record uses. Two reference points must be
 * kept apart: the last-seen time, which feeds the unseen count, and the since-you-looked time,
 * which also moves with the viewer's own activity.
 */
#include "core/domain/inbox_item.hpp"

#include <gtest/gtest.h>

#include "tests/core/domain/domain_test_support.hpp"

namespace quorvane::domain {
namespace {

using namespace quorvane::domain::testing;

// bob has an avatar but no name, and carol and dave, who appear as reviewers below, are absent, so
// partly known and unknown people can be told apart.
const std::vector<ActorRecord> kActors = {
    {kViewer, kViewer, "Vera V", std::nullopt},
    {"alice", "alice", "Alice A", "https://avatars.test/alice"},
    {"bob", "bob", std::nullopt, "https://avatars.test/bob"},
};

ReviewStateEntry entry_of(const PullRequestRecord& record, std::optional<std::string> last_seen = std::nullopt) {
    return derive_review_state(record, kViewer, fixed_now(), last_seen);
}

// A null verdict leaves the turn of the entry in force. The default thresholds are those the 24h
// and 72h cases below rely on.
ReviewerInboxItem build(const ReviewStateEntry& entry, const AttentionThresholds& thresholds = {},
                        const TurnVerdict* verdict = nullptr) {
    return build_inbox_item(entry, ActorDirectory(kActors), kViewer, fixed_now(), thresholds, verdict);
}

TEST(InboxItem, UrgencyAgainstThresholds) {
    using std::chrono::hours;
    using std::chrono::minutes;
    struct Case {
        const char* name;
        TurnOwner owner;
        std::optional<std::string> since;
        AttentionThresholds thresholds;
        const char* urgency;
        const char* age;
    };
    // Both limits are inclusive. One minute short of 24h is shown as "23h" with no urgency, and
    // exactly 24h is elevated. One minute short of 72h is shown as "2d" and still elevated, and
    // exactly 72h is overdue. Own thresholds are in hours: with {1, 2}, 90 minutes is elevated and
    // 120 minutes overdue.
    const Case cases[] = {
        {"just under a day", TurnOwner::Viewer, before_now(hours(24) - minutes(1)), {}, "none", "23h"},
        {"exactly a day", TurnOwner::Viewer, hours_ago(24), {}, "elevated", "24h"},
        {"just under three days", TurnOwner::Author, before_now(hours(72) - minutes(1)), {}, "elevated", "2d"},
        {"exactly three days", TurnOwner::Author, hours_ago(72), {}, "overdue", "3d"},
        {"nobody's move is never urgent", TurnOwner::None, hours_ago(500), {}, "none", "20d"},
        {"own thresholds", TurnOwner::Viewer, minutes_ago(90), {1, 2}, "elevated", "1h"},
        {"own thresholds, overdue", TurnOwner::Viewer, minutes_ago(120), {1, 2}, "overdue", "2h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReviewStateEntry entry = entry_of(open_pull_request());
        // Overwriting the derived turn separates the urgency calculation from the rules that pick
        // an owner.
        entry.turn = {c.owner, c.since};
        ReviewerInboxItem item = build(entry, c.thresholds);
        EXPECT_EQ(waiting_urgency_name(item.waiting_urgency), c.urgency);
        EXPECT_EQ(item.waiting_age, c.age);
        EXPECT_EQ(waiting_on_name(item.waiting_on), waiting_on_name(c.owner));
    }
}

TEST(InboxItem, VerdictOverridesOnlyTheTurn) {
    PullRequestRecord record = open_pull_request();
    // "vera" matches the configured "Vera", and the request from 100h ago is past 72h, so the
    // viewer's structural turn is overdue.
    record.requested_reviewer_ids = {"vera"};
    record.review_requests = {{"vera", hours_ago(100)}};

    ReviewerInboxItem structural = build(entry_of(record));
    EXPECT_EQ(structural.waiting_on, TurnOwner::Viewer);
    EXPECT_EQ(structural.waiting_urgency, WaitingUrgency::Overdue);
    EXPECT_FALSE(structural.turn_inferred);
    EXPECT_FALSE(structural.turn_rationale.has_value());

    // Without a since-time the waiting-since falls back: the latest new
    // activity by others, else the viewer's review, else the update time.
    struct Case {
        const char* name;
        std::function<void(PullRequestRecord&)> adjust;
        const char* age;
        const char* urgency;
    };
    // The expected ages tell the fallbacks apart. The first is 5h, alice's newer event rather than
    // bob's at 30h. The second is 50h, shown as "2d", although the update was 2h ago. The third
    // has neither and takes those 2h. The request from 100h ago is used in none of them, so the
    // structural waiting time does not carry over to a verdict.
    const Case cases[] = {
        {"latest new activity by others",
         [](auto& r) {
             r.activity = {event("comment", "bob", hours_ago(30)), event("comment", "alice", hours_ago(5)),
                           event("comment", "VERA", hours_ago(40))};
         },
         "5h", "none"},
        {"the viewer's latest review",
         [](auto& r) { r.reviews = {review("vera", "commented", hours_ago(50), "head2")}; }, "2d", "elevated"},
        {"the update time", [](auto&) {}, "2h", "none"},
    };
    TurnVerdict verdict{TurnOwner::Author, std::nullopt, "Alice said she will fix it.", {"c-1"}, "low"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Work on a copy so that one case's activity or reviews do not reach the next.
        PullRequestRecord adjusted = record;
        c.adjust(adjusted);
        ReviewStateEntry entry = entry_of(adjusted);
        ReviewerInboxItem item = build(entry, {}, &verdict);
        EXPECT_EQ(item.waiting_on, TurnOwner::Author);
        EXPECT_EQ(item.waiting_age, c.age);
        EXPECT_EQ(waiting_urgency_name(item.waiting_urgency), c.urgency);
        // State, lane and reason are compared with the entry, since a verdict must leave them as
        // they were derived, whatever the case made of them.
        EXPECT_EQ(item.workflow_state, entry.workflow_state);
        EXPECT_EQ(item.lane_id, lane_id(entry.workflow_state));
        EXPECT_EQ(item.reason, entry.reason);
        EXPECT_TRUE(item.turn_inferred);
        EXPECT_EQ(item.turn_rationale, "Alice said she will fix it.");
        EXPECT_EQ(item.turn_confidence, "low");
    }

    // 80h is past the overdue limit, yet an owner of None keeps the urgency at None. The request
    // also stays unanswered: a verdict moves the turn without settling the request.
    TurnVerdict with_time{TurnOwner::None, hours_ago(80), "Blocked on design.", {"c-2"}, "high"};
    ReviewerInboxItem parked = build(entry_of(record), {}, &with_time);
    EXPECT_EQ(parked.waiting_on, TurnOwner::None);
    EXPECT_EQ(parked.waiting_age, "3d");
    EXPECT_EQ(parked.waiting_urgency, WaitingUrgency::None);
    EXPECT_EQ(parked.workflow_state, WorkflowState::NeedsReview);
    EXPECT_TRUE(parked.unanswered_review_request);
}

TEST(InboxItem, SinceYouLookedAndNewActivityByOthers) {
    PullRequestRecord record = open_pull_request();
    record.reviews = {review("vera", "commented", hours_ago(8), "head2")};
    record.activity = {
        event("commit", "alice", hours_ago(7), "alice pushed abc1234: Fix"),
        event("review", "VERA", hours_ago(6), "vera reviewed"),
        event("commit", "alice", hours_ago(4), "ALICE pushed def5678"),
        event("comment", "alice", hours_ago(3), "alice"),
        event("review", "bob", hours_ago(2), "Someone reviewed"),
        event("review_request", "", hours_ago(1), "requested a review"),
        event("comment", "bob", "garbled", "bob commented"),
    };

    ReviewerInboxItem looked = build(entry_of(record, hours_ago(10)));
    // The viewer left a visit at 10h, a review at 8h and an event at 6h; the latest of them sets
    // this time.
    EXPECT_EQ(looked.since_you_looked_at_iso, hours_ago(6));
    // The commit at 4h is later than 6h, the one at 7h is not. The two replies are alice's comment
    // at 3h and bob's review at 2h; the review request and the event with an unreadable time do
    // not count.
    EXPECT_EQ(looked.new_commit_count, 1);
    EXPECT_EQ(looked.new_reply_count, 2);
    EXPECT_EQ(looked.last_seen_at, "10h ago");
    EXPECT_EQ(looked.last_seen_at_iso, hours_ago(10));
    // Counted from the visit at 10h instead, so the six events with a readable time are all
    // included, even the viewer's own.
    EXPECT_EQ(looked.unseen_event_count, 6);

    struct Expected {
        const char* actor;
        const char* action;
        const char* occurred_at;
        bool is_new;
    };
    // Newest first, with the unreadable time last, shown as "unknown" and not new. A leading actor
    // name is cut from the title in any letter case, so "ALICE pushed def5678" becomes "pushed
    // def5678". A title that starts with someone else or is nothing but the name stays whole, and
    // an empty actor becomes "unknown".
    const Expected expected[] = {
        {"unknown", "requested a review", "1h ago", true},
        {"bob", "Someone reviewed", "2h ago", true},
        {"alice", "alice", "3h ago", true},
        {"alice", "pushed def5678", "4h ago", true},
        {"VERA", "reviewed", "6h ago", false},
        {"alice", "pushed abc1234: Fix", "7h ago", false},
        {"bob", "commented", "unknown", false},
    };
    ASSERT_EQ(looked.activity_events.size(), std::size(expected));
    for (size_t index = 0; index < std::size(expected); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(looked.activity_events[index].actor, expected[index].actor);
        EXPECT_EQ(looked.activity_events[index].action, expected[index].action);
        EXPECT_EQ(looked.activity_events[index].occurred_at, expected[index].occurred_at);
        EXPECT_EQ(looked.activity_events[index].is_new, expected[index].is_new);
    }

    // Never looked: no since-you-looked time and every timed event is new.
    record.reviews.clear();
    // Drops VERA's event at index 1, which would by itself count as a look.
    record.activity.erase(record.activity.begin() + 1);
    ReviewerInboxItem fresh = build(entry_of(record));
    EXPECT_FALSE(fresh.since_you_looked_at_iso.has_value());
    EXPECT_EQ(fresh.last_seen_at, "not seen yet");
    EXPECT_FALSE(fresh.last_seen_at_iso.has_value());
    // With no reference time both commits count, the one at 7h as well as the one at 4h.
    EXPECT_EQ(fresh.new_commit_count, 2);
    EXPECT_EQ(fresh.new_reply_count, 2);
}

TEST(InboxItem, SinceLastReview) {
    struct Case {
        const char* name;
        std::string head;
        std::vector<ActivityEventRecord> activity;
        bool present;
        std::vector<std::string> commit_titles;
        long long replies;
        long long resolved;
    };
    // The viewer's review is 10h old and on head2. A moved head is enough for a summary, even with
    // no events to list; with the same head, something must have happened after the review. In the
    // last case the commit at 20h is too old, and those at 5h and 3h are listed oldest first. The
    // replies are alice's comment and bob's review, not the viewer's own comment.
    const Case cases[] = {
        {"moved head, no events", "head9", {}, true, {}, 0, 0},
        {"same head, nothing after", "head2", {event("commit", "alice", hours_ago(20), "old")}, false, {}, 0, 0},
        {"same head, events after",
         "head2",
         {event("commit", "alice", hours_ago(20), "before"), event("commit", "alice", hours_ago(3), "second"),
          event("commit", "alice", hours_ago(5), "first"), event("comment", "VERA", hours_ago(4)),
          event("comment", "alice", hours_ago(4)), event("review", "bob", hours_ago(2)),
          event("thread_resolved", "alice", hours_ago(1)), event("pull_request", "alice", hours_ago(1))},
         true,
         {"first", "second"},
         2,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PullRequestRecord record = open_pull_request();
        record.latest_commit_sha = c.head;
        record.reviews = {review("vera", "approved", hours_ago(10), "head2")};
        record.activity = c.activity;
        ReviewerInboxItem item = build(entry_of(record));
        // A mismatch ends the test here, so the lines below do not read an empty optional.
        ASSERT_EQ(item.since_last_review.has_value(), c.present);
        if (!c.present) continue;
        EXPECT_EQ(item.since_last_review->decision, "approved");
        EXPECT_EQ(item.since_last_review->reviewed_at, "10h ago");
        std::vector<std::string> titles;
        for (const auto& commit : item.since_last_review->commits) titles.push_back(commit.title);
        EXPECT_EQ(titles, c.commit_titles);
        EXPECT_EQ(item.since_last_review->reply_count, c.replies);
        EXPECT_EQ(item.since_last_review->threads_resolved_count, c.resolved);
    }
    // Without a review by the viewer there is no point to summarise from.
    EXPECT_FALSE(build(entry_of(open_pull_request())).since_last_review.has_value());
}

TEST(InboxItem, ReviewHistoryRoundsAndStaleApproval) {
    PullRequestRecord record = open_pull_request();
    // The newest review approves head1 while the current head is head2, which makes the approval
    // stale.
    record.reviews = {review("vera", "approved", hours_ago(5), "head1"),
                      review("vera", "changes_requested", hours_ago(10), "head0"),
                      review("Vera", "changes_requested", hours_ago(20), "head0")};
    // The sole commit falls between the reviews at 20h and 10h, and nothing is pushed between 10h
    // and 5h; the three reviews amount to one round.
    record.activity = {event("commit", "alice", hours_ago(18))};
    ReviewerInboxItem item = build(entry_of(record));
    EXPECT_EQ(item.user_last_review_decision, "approved");
    EXPECT_TRUE(item.approval_stale);
    EXPECT_EQ(item.review_rounds, 1);

    // The approved commit is now the head, so the same approval is no longer stale.
    record.latest_commit_sha = "head1";
    EXPECT_FALSE(build(entry_of(record)).approval_stale);
    EXPECT_EQ(build(entry_of(open_pull_request())).user_last_review_decision, "pending");
}

TEST(InboxItem, SizeBuckets) {
    struct Case {
        std::optional<long long> additions;
        std::optional<long long> deletions;
        const char* bucket;  // nullptr: no size
        long long lines;
    };
    // The bucket follows additions plus deletions, with one missing side taken as 0: up to 50 is
    // S, up to 250 M, up to 1000 L and beyond that XL. A limit belongs to the smaller bucket, so
    // 250 is M and 251 is L.
    const Case cases[] = {
        {std::nullopt, std::nullopt, nullptr, 0},
        {50, std::nullopt, "S", 50},
        {std::nullopt, 51, "M", 51},
        {200, 50, "M", 250},
        {200, 51, "L", 251},
        {1000, 0, "L", 1000},
        {1000, 1, "XL", 1001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        PullRequestRecord record = open_pull_request();
        record.additions = c.additions;
        record.deletions = c.deletions;
        record.changed_files = 4;
        ReviewerInboxItem item = build(entry_of(record));
        // With both counts missing there is no size at all, even though the file count is set.
        if (!c.bucket) {
            EXPECT_FALSE(item.size.has_value());
            continue;
        }
        ASSERT_TRUE(item.size.has_value());
        EXPECT_EQ(item.size->bucket, c.bucket);
        EXPECT_EQ(item.size->line_count, c.lines);
        EXPECT_EQ(item.size->file_count, 4);
    }
}

TEST(InboxItem, OtherReviewersAndThreads) {
    PullRequestRecord record = open_pull_request();
    record.reviews = {review("bob", "commented", hours_ago(10)), review("carol", "changes_requested", hours_ago(5)),
                      review("bob", "approved", hours_ago(3)), review("VERA", "approved", hours_ago(4), "head2")};
    // "Bob" is the bob who already reviewed, so he is neither added twice nor set back to pending.
    // dave has no review and becomes pending, and the viewer is left out.
    record.requested_reviewer_ids = {"dave", "Bob", "vera"};
    record.threads = {
        {"t-resolved",
         true,
         true,
         {"vera", "alice"},
         "alice",
         "src/a.cpp",
         12,
         std::nullopt,
         std::nullopt,
         hours_ago(1)},
        {"t-awaiting",
         false,
         std::nullopt,
         {"alice", "vera"},
         "alice",
         "src/b.cpp",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         hours_ago(2)},
        {"t-general",
         false,
         false,
         {"bob"},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         hours_ago(3)},
    };
    ReviewerInboxItem item = build(entry_of(record));

    ASSERT_EQ(item.other_reviewers.size(), 3u);
    EXPECT_EQ(item.other_reviewers[0].login, "bob");
    // bob's approval at 3h replaces his comment from 10h.
    EXPECT_EQ(item.other_reviewers[0].decision, "approved");
    EXPECT_EQ(item.other_reviewers[0].avatar_url, "https://avatars.test/bob");
    EXPECT_EQ(item.other_reviewers[1].login, "carol");
    EXPECT_EQ(item.other_reviewers[1].decision, "changes_requested");
    // carol is not among the known actors, so she is listed without a name.
    EXPECT_FALSE(item.other_reviewers[1].name.has_value());
    EXPECT_EQ(item.other_reviewers[2].login, "dave");
    EXPECT_EQ(item.other_reviewers[2].decision, "pending");

    ASSERT_EQ(item.review_threads.size(), 3u);
    // Unresolved threads come first, so t-resolved ends up last although its time is the latest.
    EXPECT_EQ(item.review_threads[0].id, "t-awaiting");
    // The path stands alone when there is no line. With both, the excerpt is "src/a.cpp:12", and
    // with neither it is a fixed text.
    EXPECT_EQ(item.review_threads[0].excerpt, "src/b.cpp");
    // alice acted last in an unresolved thread that the viewer takes part in, so it is the viewer
    // who owes a reply.
    EXPECT_TRUE(item.review_threads[0].awaiting_your_reply);
    EXPECT_FALSE(item.review_threads[0].is_outdated);
    EXPECT_EQ(item.review_threads[0].last_actor_login, "alice");
    EXPECT_EQ(item.review_threads[0].last_actor_name, "Alice A");
    EXPECT_EQ(item.review_threads[1].id, "t-general");
    EXPECT_EQ(item.review_threads[1].excerpt, "Review thread");
    EXPECT_FALSE(item.review_threads[1].awaiting_your_reply);
    EXPECT_FALSE(item.review_threads[1].last_actor_login.has_value());
    EXPECT_EQ(item.review_threads[2].id, "t-resolved");
    EXPECT_EQ(item.review_threads[2].status, "resolved");
    EXPECT_EQ(item.review_threads[2].excerpt, "src/a.cpp:12");
    EXPECT_TRUE(item.review_threads[2].is_outdated);
    EXPECT_EQ(item.unresolved_thread_count, 2);
    EXPECT_EQ(item.total_thread_count, 3);

    EXPECT_EQ(item.author_login, "alice");
    EXPECT_EQ(item.author_name, "Alice A");
    EXPECT_EQ(item.author_avatar_url, "https://avatars.test/alice");
}

TEST(InboxItem, InactiveItemWaitsOnNobody) {
    PullRequestRecord record = open_pull_request();
    record.state = "merged";
    record.updated_at = hours_ago(400);
    record.requested_reviewer_ids = {"vera"};
    record.reviews = {review("vera", "changes_requested", hours_ago(500), "head1")};
    // The open request and the changes requested on an older head would otherwise point to a turn.
    // Being merged overrides both, and even 400h without an update is neither urgent nor stalled.
    ReviewerInboxItem item = build(entry_of(record));
    EXPECT_EQ(item.workflow_state, WorkflowState::Inactive);
    EXPECT_EQ(item.lane_id, "watching");
    EXPECT_EQ(item.waiting_on, TurnOwner::None);
    EXPECT_EQ(item.waiting_urgency, WaitingUrgency::None);
    EXPECT_FALSE(is_stalled(item));
}

TEST(InboxItem, LanesAndStalledDefinition) {
    // Eight states map to six lanes: NeedsThreadAttention shares the lane of UpdatedSinceReview,
    // and Inactive that of Watching.
    const std::pair<WorkflowState, const char*> lanes[] = {
        {WorkflowState::NeedsReview, "needs_review"},
        {WorkflowState::UpdatedSinceReview, "updated_since_review"},
        {WorkflowState::WaitingOnAuthor, "waiting_on_author"},
        {WorkflowState::NeedsThreadAttention, "updated_since_review"},
        {WorkflowState::Approved, "approved"},
        {WorkflowState::Stale, "stale"},
        {WorkflowState::Watching, "watching"},
        {WorkflowState::Inactive, "watching"},
    };
    for (const auto& [state, lane] : lanes) EXPECT_EQ(lane_id(state), lane) << workflow_state_name(state);
    // Stale is enough without any urgency, and overdue is enough in another state; elevated is
    // not.
    EXPECT_TRUE(is_stalled(WorkflowState::Stale, WaitingUrgency::None));
    EXPECT_TRUE(is_stalled(WorkflowState::Watching, WaitingUrgency::Overdue));
    EXPECT_FALSE(is_stalled(WorkflowState::NeedsReview, WaitingUrgency::Elevated));
}

TEST(InboxItem, JsonMembersInOrder) {
    PullRequestRecord record = open_pull_request();
    record.additions = 3;
    record.status_check_rollup = StatusCheckRollup{"pending", std::nullopt};
    // Member order is part of the check, so Json has to keep members as they were added. Optional
    // members without a value, such as the summary since the last review or a verdict's rationale,
    // do not appear.
    Json json = build(entry_of(record));
    std::vector<std::string> keys;
    for (const auto& member : json.items()) keys.push_back(member.key());
    const std::vector<std::string> expected = {"id",
                                               "repository",
                                               "number",
                                               "title",
                                               "url",
                                               "state",
                                               "authorLogin",
                                               "authorName",
                                               "authorAvatarUrl",
                                               "labels",
                                               "workflowState",
                                               "reason",
                                               "unansweredReviewRequest",
                                               "laneId",
                                               "waitingOn",
                                               "waitingAge",
                                               "waitingUrgency",
                                               "turnInferred",
                                               "updatedAt",
                                               "openedAt",
                                               "updatedAtIso",
                                               "lastSeenAt",
                                               "userLastReviewDecision",
                                               "approvalStale",
                                               "reviewRounds",
                                               "size",
                                               "checks",
                                               "otherReviewers",
                                               "unseenEventCount",
                                               "newCommitCount",
                                               "newReplyCount",
                                               "unresolvedThreadCount",
                                               "totalThreadCount",
                                               "reviewThreads",
                                               "activityEvents"};
    EXPECT_EQ(keys, expected);
    // The missing deletions are written as 0, while the unset file count is left out.
    EXPECT_EQ(json["size"].dump(), R"({"additions":3,"deletions":0,"lineCount":3,"bucket":"S"})");
    EXPECT_EQ(json["checks"].dump(), R"({"state":"pending"})");
    EXPECT_EQ(json["waitingOn"], "none");
}

}  // namespace
}  // namespace quorvane::domain
