#include "core/domain/snooze.hpp"

#include <gtest/gtest.h>

#include "tests/core/domain/domain_test_support.hpp"

namespace quorvane::domain {
namespace {

using namespace quorvane::domain::testing;

std::string hours_ahead(long long hours) {
    return format_iso_time(fixed_now() + std::chrono::hours(hours));
}

// Snoozed three hours before the fixed clock; each case adds what happened
// since (or before) and where the wake time lies.
TEST(Snooze, WakesAtItsTimeOrAtNewActivityBySomeoneElse) {
    struct Case {
        const char* name;
        std::optional<std::string> wakes_at;
        void (*happened)(PullRequestRecord&);
        bool holds;
    };
    auto nothing = [](PullRequestRecord&) {};
    const Case cases[] = {
        {"wake time ahead, nothing new", hours_ahead(1), nothing, true},
        {"until something new, nothing new", std::nullopt, nothing, true},
        {"wake time reached exactly", format_iso_time(fixed_now()), nothing, false},
        {"wake time passed", hours_ago(1), nothing, false},
        {"author's commit", hours_ahead(20),
         [](PullRequestRecord& r) { r.activity.push_back(event("commit", "alice", hours_ago(2))); }, false},
        {"another reviewer's review", std::nullopt,
         [](PullRequestRecord& r) { r.reviews.push_back(review("bob", "approved", hours_ago(1))); }, false},
        {"the author's comment", std::nullopt,
         [](PullRequestRecord& r) { r.comments.push_back(comment("alice", minutes_ago(10))); }, false},
        {"a comment listed only as activity", std::nullopt,
         [](PullRequestRecord& r) { r.activity.push_back(event("comment", "bob", hours_ago(1))); }, false},
        {"activity before the snooze", hours_ahead(1),
         [](PullRequestRecord& r) {
             r.comments.push_back(comment("alice", hours_ago(4)));
             r.activity.push_back(event("commit", "alice", hours_ago(3)));  // the same instant is not "since"
         },
         true},
        // The viewer's login in another letter case is still the viewer.
        {"own commit, review and comment", std::nullopt,
         [](PullRequestRecord& r) {
             r.activity.push_back(event("commit", "vera", hours_ago(2)));
             r.reviews.push_back(review("VERA", "commented", hours_ago(2)));
             r.comments.push_back(comment("vera", hours_ago(1)));
         },
         true},
        {"other kinds of activity", std::nullopt,
         [](PullRequestRecord& r) {
             r.activity.push_back(event("review_request", "alice", hours_ago(1)));
             r.activity.push_back(event("labeled", "bob", hours_ago(1)));
         },
         true},
        {"a time that does not parse", std::nullopt,
         [](PullRequestRecord& r) { r.comments.push_back(comment("alice", "yesterday")); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PullRequestRecord record = open_pull_request();
        c.happened(record);
        const Snooze snooze{hours_ago(3), c.wakes_at};
        EXPECT_EQ(snooze_holds(snooze, record, kViewer, fixed_now()), c.holds);
    }
}

TEST(Snooze, TheEarliestActivityByOthersIsWhenItWoke) {
    PullRequestRecord record = open_pull_request();
    record.comments.push_back(comment("alice", hours_ago(1)));
    record.reviews.push_back(review("bob", "approved", hours_ago(2)));
    record.activity.push_back(event("commit", "vera", hours_ago(2)));
    EXPECT_EQ(first_activity_by_others(record, kViewer, *parse_iso_time(hours_ago(3))), parse_iso_time(hours_ago(2)));
    EXPECT_EQ(first_activity_by_others(record, kViewer, *parse_iso_time(hours_ago(1))), std::nullopt);
}

TEST(Snooze, ADamagedStartHoldsNothingAndTheJsonLeavesOutAMissingWakeTime) {
    EXPECT_FALSE(snooze_holds(Snooze{"not a time", hours_ahead(5)}, open_pull_request(), kViewer, fixed_now()));
    EXPECT_FALSE(snooze_holds(Snooze{hours_ago(1), "not a time"}, open_pull_request(), kViewer, fixed_now()));
    EXPECT_EQ(Json(Snooze{"2026-03-10T09:00:00.000Z", std::nullopt}).dump(),
              R"({"snoozedAt":"2026-03-10T09:00:00.000Z"})");
    EXPECT_EQ(Json(Snooze{"a", "b"}).dump(), R"({"snoozedAt":"a","wakesAt":"b"})");
}

}  // namespace
}  // namespace quorvane::domain
