#include "core/domain/review_state.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "tests/core/domain/domain_test_support.hpp"

namespace quorvane::domain {
namespace {

using namespace quorvane::domain::testing;

struct RuleCase {
    const char* name;
    std::function<void(PullRequestRecord&)> adjust;
    WorkflowState state;
    const char* reason;
    TurnOwner owner;
    std::optional<std::string> since;  // expected turn since-time text
    bool unanswered = false;
};

// The viewer is configured as "Vera"; the records below spell the login in
// other letter cases, so every rule is also checked for case-insensitivity.
TEST(ReviewState, RulesApplyInOrder) {
    const std::string t10 = hours_ago(10), t8 = hours_ago(8), t6 = hours_ago(6), t5 = hours_ago(5), t4 = hours_ago(4),
                      t3 = hours_ago(3);
    const RuleCase cases[] = {
        {"closed whatever its reviews say",
         [&](auto& r) {
             r.state = "closed";
             r.requested_reviewer_ids = {"vera"};
             r.reviews = {review("vera", "approved", t5, "head2")};
         },
         WorkflowState::Inactive, "This pull request is no longer open.", TurnOwner::None, hours_ago(2)},
        {"merged", [&](auto& r) { r.state = "merged"; }, WorkflowState::Inactive,
         "This pull request is no longer open.", TurnOwner::None, hours_ago(2)},
        {"draft before review request",
         [&](auto& r) {
             r.is_draft = true;
             r.requested_reviewer_ids = {"VERA"};
             r.review_requests = {{"vera", t6}};
         },
         WorkflowState::Watching, "This pull request is still a draft.", TurnOwner::Author, hours_ago(240)},
        {"draft since the latest conversion",
         [&](auto& r) {
             r.is_draft = true;
             r.activity = {event("converted_to_draft", "alice", t8), event("converted_to_draft", "alice", t4),
                           event("converted_to_draft", "alice", "garbage")};
         },
         WorkflowState::Watching, "This pull request is still a draft.", TurnOwner::Author, t4},
        {"requested and silent since the latest request",
         [&](auto& r) {
             r.requested_reviewer_ids = {"vERA"};
             r.review_requests = {{"vera", t8}, {"VERA", t6}, {"bob", t3}, {"vera", "not a time"}};
             r.comments = {comment("vera", t10)};
         },
         WorkflowState::NeedsReview, "Your review was requested and you have not responded yet.", TurnOwner::Viewer, t6,
         true},
        {"request without a time counts as unanswered even after a comment",
         [&](auto& r) {
             r.requested_reviewer_ids = {"vera"};
             r.comments = {comment("VERA", t3)};
             r.activity = {event("review_request", "alice", t8), event("review_request", "alice", t5)};
         },
         WorkflowState::NeedsReview, "Your review was requested and you have not responded yet.", TurnOwner::Viewer, t5,
         true},
        {"requested, answered by a comment",
         [&](auto& r) {
             r.requested_reviewer_ids = {"vera"};
             r.review_requests = {{"vera", t8}};
             r.comments = {comment("Vera", t6)};
             r.activity = {event("review_request", "alice", t8)};
         },
         WorkflowState::NeedsReview, "You are requested as a reviewer.", TurnOwner::Viewer, t8},
        {"changes answered with a push win over the request",
         [&](auto& r) {
             r.requested_reviewer_ids = {"vera"};
             r.review_requests = {{"vera", t10}};
             r.reviews = {review("vera", "changes_requested", t8, "head1")};
             r.comments = {comment("vera", t8)};
             r.activity = {event("commit", "alice", t10), event("commit", "alice", t4), event("commit", "alice", t5)};
         },
         WorkflowState::UpdatedSinceReview, "The author pushed commits after your requested changes.",
         TurnOwner::Viewer, t5},
        {"changes answered with a push that left no event",
         [&](auto& r) { r.reviews = {review("vera", "changes_requested", t8, "head1")}; },
         WorkflowState::UpdatedSinceReview, "The author pushed commits after your requested changes.",
         TurnOwner::Viewer, std::nullopt},
        {"changes requested, head unchanged",
         [&](auto& r) { r.reviews = {review("VERA", "changes_requested", t8, "head2")}; },
         WorkflowState::WaitingOnAuthor, "You requested changes and the author has not pushed since.",
         TurnOwner::Author, t8},
        {"changes requested on an unknown commit never detect pushes",
         [&](auto& r) {
             r.reviews = {review("vera", "changes_requested", t8)};
             r.activity = {event("commit", "alice", t4)};
         },
         WorkflowState::WaitingOnAuthor, "You requested changes; the reviewed commit is unknown.", TurnOwner::Author,
         t8},
        {"the latest review decides, not the first",
         [&](auto& r) {
             r.reviews = {review("vera", "approved", t4, "head2"), review("vera", "changes_requested", t8, "head1")};
         },
         WorkflowState::Approved, "You already approved this pull request.", TurnOwner::None, t4},
        {"approved, then new commits",
         [&](auto& r) {
             r.reviews = {review("vera", "approved", t8, "head1")};
             r.activity = {event("commit", "alice", t6)};
         },
         WorkflowState::UpdatedSinceReview, "New commits were pushed after your last review.", TurnOwner::Viewer, t6},
        {"an empty head differs from every reviewed commit",
         [&](auto& r) {
             r.latest_commit_sha = "";
             r.reviews = {review("vera", "approved", t8, "head2")};
         },
         WorkflowState::UpdatedSinceReview, "New commits were pushed after your last review.", TurnOwner::Viewer,
         std::nullopt},
        {"a thread awaits the viewer",
         [&](auto& r) {
             r.threads = {
                 {"th-1", false, std::nullopt, {"alice", "VERA"}, "alice", "a.cpp", 3, std::nullopt, std::nullopt, t6},
                 {"th-2",
                  false,
                  std::nullopt,
                  {"vera"},
                  "alice",
                  std::nullopt,
                  std::nullopt,
                  std::nullopt,
                  std::nullopt,
                  t4},
                 // Resolved, not a participant, or last touched by the viewer: none of these await.
                 {"th-3",
                  true,
                  std::nullopt,
                  {"vera"},
                  "alice",
                  std::nullopt,
                  std::nullopt,
                  std::nullopt,
                  std::nullopt,
                  t3},
                 {"th-4",
                  false,
                  std::nullopt,
                  {"bob"},
                  "bob",
                  std::nullopt,
                  std::nullopt,
                  std::nullopt,
                  std::nullopt,
                  t3},
                 {"th-5",
                  false,
                  std::nullopt,
                  {"vera"},
                  "Vera",
                  std::nullopt,
                  std::nullopt,
                  std::nullopt,
                  std::nullopt,
                  t3},
             };
         },
         WorkflowState::NeedsThreadAttention, "An unresolved review thread awaits your reply.", TurnOwner::Viewer, t4},
        {"a thread the viewer answered elsewhere does not wait",
         [&](auto& r) {
             r.threads = {{"th-1",
                           false,
                           std::nullopt,
                           {"vera"},
                           "alice",
                           std::nullopt,
                           std::nullopt,
                           std::nullopt,
                           std::nullopt,
                           t6}};
             r.comments = {comment("vera", t5)};
         },
         WorkflowState::Watching, "No reviewer action is currently required.", TurnOwner::None, hours_ago(2)},
        {"approved on the head",
         [&](auto& r) {
             r.reviews = {review("vera", "approved", t8, "head2"), review("bob", "commented", t3)};
         },
         WorkflowState::Approved, "You already approved this pull request.", TurnOwner::None, t8},
        {"updated exactly seven days ago", [&](auto& r) { r.updated_at = hours_ago(7 * 24); }, WorkflowState::Stale,
         "No activity for 7 days.", TurnOwner::None, hours_ago(7 * 24)},
        {"updated one second less than seven days ago",
         [&](auto& r) { r.updated_at = before_now(std::chrono::hours(7 * 24) - std::chrono::seconds(1)); },
         WorkflowState::Watching, "No reviewer action is currently required.", TurnOwner::None,
         before_now(std::chrono::hours(7 * 24) - std::chrono::seconds(1))},
        {"an unparsable update time is never stale", [&](auto& r) { r.updated_at = "yesterday"; },
         WorkflowState::Watching, "No reviewer action is currently required.", TurnOwner::None, "yesterday"},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        PullRequestRecord record = open_pull_request();
        c.adjust(record);
        ReviewStateEntry entry = derive_review_state(record, kViewer, fixed_now(), std::nullopt);
        EXPECT_EQ(workflow_state_name(entry.workflow_state), workflow_state_name(c.state));
        EXPECT_EQ(entry.reason, c.reason);
        EXPECT_EQ(turn_owner_name(entry.turn.owner), turn_owner_name(c.owner));
        EXPECT_EQ(entry.turn.since_event_at, c.since);
        EXPECT_EQ(entry.unanswered_review_request, c.unanswered);
    }
}

TEST(ReviewState, StaleReasonNamesTheConfiguredDays) {
    PullRequestRecord record = open_pull_request();
    record.updated_at = hours_ago(3 * 24);
    ReviewStateEntry entry = derive_review_state(record, kViewer, fixed_now(), std::nullopt, 3);
    EXPECT_EQ(entry.workflow_state, WorkflowState::Stale);
    EXPECT_EQ(entry.reason, "No activity for 3 days.");
}

TEST(ReviewState, UnseenActivityCountsEventsAfterLastSeen) {
    PullRequestRecord record = open_pull_request();
    record.activity = {event("comment", "alice", hours_ago(5)), event("commit", "alice", hours_ago(3)),
                       event("comment", "bob", hours_ago(1)), event("comment", "bob", "no time")};
    struct Case {
        std::optional<std::string> last_seen;
        long long expected;
    };
    const Case cases[] = {
        {std::nullopt, 4},  // never seen: every event
        {hours_ago(3), 1},  // strictly later only
        {hours_ago(6), 3},  // an event without a time is never later
        {"not a time", 4},  // an unparsable time reads as never seen
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last_seen.value_or("(none)"));
        ReviewStateEntry entry = derive_review_state(record, kViewer, fixed_now(), c.last_seen);
        EXPECT_EQ(entry.unseen_activity_count, c.expected);
        EXPECT_EQ(entry.last_seen_at, c.last_seen);
    }
}

TEST(ReviewState, InboxSplitsInactiveAndOrdersStably) {
    auto make = [](const std::string& id, std::function<void(PullRequestRecord&)> adjust) {
        PullRequestRecord record = open_pull_request(id);
        adjust(record);
        return record;
    };
    InboxInput input;
    input.viewer = {kViewer, kViewer, std::nullopt, std::nullopt};
    input.now = fixed_now();
    input.last_seen_at_by_pull_request_id = {{"watch-new", hours_ago(1)}};
    input.pull_requests = {
        make("watch-new", [](auto& r) { r.updated_at = hours_ago(1); }),
        make("closed-new", [](auto& r) { r.state = "closed", r.updated_at = hours_ago(1); }),
        make("approved", [](auto& r) { r.reviews = {review("vera", "approved", hours_ago(9), "head2")}; }),
        make("watch-old", [](auto& r) { r.updated_at = hours_ago(30); }),
        make("requested-answered",
             [](auto& r) {
                 r.requested_reviewer_ids = {"vera"};
                 r.review_requests = {{"vera", hours_ago(20)}};
                 r.comments = {comment("vera", hours_ago(19))};
                 r.updated_at = hours_ago(5);
             }),
        make("closed-old", [](auto& r) { r.state = "merged", r.updated_at = hours_ago(50); }),
        make("requested-silent", [](auto& r) { r.requested_reviewer_ids = {"vera"}, r.updated_at = hours_ago(40); }),
        make("watch-tie", [](auto& r) { r.updated_at = hours_ago(30); }),
    };
    ReviewerInbox inbox = build_reviewer_inbox(input);
    std::vector<std::string> order;
    for (const auto& entry : inbox.items) order.push_back(entry.pull_request.id);
    EXPECT_EQ(order, (std::vector<std::string>{"requested-silent", "requested-answered", "approved", "watch-new",
                                               "watch-old", "watch-tie"}));
    std::vector<std::string> inactive;
    for (const auto& entry : inbox.inactive_items) inactive.push_back(entry.pull_request.id);
    EXPECT_EQ(inactive, (std::vector<std::string>{"closed-new", "closed-old"}));
    EXPECT_EQ(inbox.items[3].last_seen_at, hours_ago(1));
}

TEST(ReviewState, EntryJsonKeepsMemberOrderAndLeavesOutAbsentMembers) {
    PullRequestRecord record = open_pull_request();
    record.state = "closed";
    ReviewStateEntry entry = derive_review_state(record, kViewer, fixed_now(), std::nullopt);
    Json json = entry;
    std::vector<std::string> keys;
    for (const auto& member : json.items()) keys.push_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"pullRequest", "workflowState", "reason", "turn", "unseenActivityCount",
                                              "unansweredReviewRequest"}));
    EXPECT_EQ(json["workflowState"], "inactive");
    EXPECT_EQ(json["turn"], (Json{{"owner", "none"}, {"sinceEventAt", record.updated_at}}));
    EXPECT_FALSE(json["pullRequest"].contains("description"));
}

}  // namespace
}  // namespace quorvane::domain
