/*
 * Drives the snooze operations through the operation table and checks what they do to the board,
 * the tray, the digest and the background cycle's read. The fixture opens the store directly to
 * plant rows and read tables, and the service context works on the same file. Time moves only when
 * a test moves the shared manual clock, and `start()` builds the service anew on the same files
 * and clock to stand for a restart. A snooze ends by its wake time, by someone else's activity or
 * by hand, and the tests take these in turn.
 */
#include "core/readmodel/snoozes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "core/readmodel/board_scope.hpp"
#include "core/service/cycle_steps.hpp"
#include "core/service/operations.hpp"
#include "core/store/store.hpp"
#include "tests/core/readmodel/readmodel_test_support.hpp"

namespace quorvane::readmodel {
namespace {

using testing::error_of;
using testing::fixed_now;

std::string later(long long hours) {
    return format_iso_time(fixed_now() + std::chrono::hours(hours));
}

// `path` names the member that holds the item, as with snoozed entries, whose pull request lies
// under "item"; null reads the id from the entry itself. A missing member throws, so a changed
// shape fails the test instead of giving a short list.
std::vector<std::string> ids_of(const Json& list, const char* path = nullptr) {
    std::vector<std::string> ids;
    for (const Json& entry : list) ids.push_back((path ? entry.at(path) : entry).at("id").get<std::string>());
    return ids;
}

std::vector<std::string> sorted(std::vector<std::string> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<long long> numbers_of(const Json& tray_queue) {
    std::vector<long long> numbers;
    for (const Json& entry : tray_queue) numbers.push_back(entry.at("number").get<long long>());
    return numbers;
}

// Snoozing through the operations as the page calls them, against a real
// store and a manual clock; a second service on the same files stands for
// the app started again.
class Snoozes : public ::testing::Test {
protected:
    Snoozes()
        : paths_(platform::AppPaths::under_root(temp_.path())),
          database_(testing::open_fixture_database(store::database_path(paths_))),
          write_(*database_),
          clock_(std::make_shared<ManualClock>(fixed_now())) {
        // The service is up before the rows exist; it still finds them, since they go into the
        // same store file.
        start();
        // Two review requests of the viewer: both the viewer's move and in
        // the tray; #2 was asked first, so it leads.
        first_ = write_.pull_request({.number = 1, .title = "Cache lookups", .updated_at = "2026-03-10T08:00:00Z"});
        second_ = write_.pull_request({.number = 2, .title = "Fix the build", .updated_at = "2026-03-10T07:00:00Z"});
        // At the fixed noon #1 has waited 6 hours and #2 30 hours, so #2 leads the tray although
        // #1 was updated later.
        write_.user_review_request(first_, "viewer", "2026-03-10T06:00:00Z", "2026-03-10 06:00:00");
        write_.user_review_request(second_, "viewer", "2026-03-09T06:00:00Z", "2026-03-09 06:00:00");
        write_.board_item(first_);
        write_.board_item(second_);
    }

    void start() {
        // The table was built from the context, so it goes first; both are gone before a new
        // context opens the files. The clock is kept, so time runs on across the restart.
        table_.reset();
        context_.reset();
        context_ = std::make_unique<service::ServiceContext>(paths_, clock_, std::make_shared<ManualSleeper>(*clock_));
        table_ = std::make_unique<service::OperationTable>(service::make_operation_table(*context_));
    }

    Json call(const std::string& name, const Json& arguments = Json::object()) { return table_->call(name, arguments); }

    quorvane::testing::TempDir temp_;
    platform::AppPaths paths_;
    std::shared_ptr<store::Database> database_;
    testing::FixtureWriter write_;
    std::shared_ptr<ManualClock> clock_;
    std::unique_ptr<service::ServiceContext> context_;
    std::unique_ptr<service::OperationTable> table_;
    std::string first_;
    std::string second_;
};

TEST_F(Snoozes, ASnoozedPullRequestLeavesTheBoardTrayAndDigestAndComesBackAtItsTime) {
    Json board = call("getDesktopBoard");
    ASSERT_EQ(ids_of(board["items"]), (std::vector<std::string>{first_, second_}));
    ASSERT_EQ(numbers_of(board["trayQueue"]), (std::vector<long long>{2, 1}));
    EXPECT_EQ(board["snoozed"], Json::array());

    const Json snooze = call("snoozeDesktopPullRequest", {{"pullRequestId", second_}, {"wakesAt", later(21)}});
    EXPECT_EQ(snooze, (Json{{"snoozedAt", "2026-03-10T12:00:00.000Z"}, {"wakesAt", later(21)}}));

    board = call("getDesktopBoard");
    EXPECT_EQ(ids_of(board["items"]), (std::vector<std::string>{first_}));
    EXPECT_EQ(ids_of(board["digest"]["items"]), (std::vector<std::string>{first_}));
    EXPECT_EQ(board["digest"]["metrics"]["yourMoveCount"], 1);
    EXPECT_EQ(numbers_of(board["trayQueue"]), (std::vector<long long>{1}));
    ASSERT_EQ(ids_of(board["snoozed"], "item"), (std::vector<std::string>{second_}));
    EXPECT_EQ(board["snoozed"][0]["snooze"], snooze);
    EXPECT_EQ(call("getDesktopSnoozedPullRequests")["snoozed"], board["snoozed"]);
    EXPECT_EQ(call("getDesktopPullRequest", {{"pullRequestId", second_}})["snooze"], snooze);
    EXPECT_TRUE(call("getDesktopPullRequest", {{"pullRequestId", first_}})["snooze"].is_null());

    // What the background cycle hands the tray and the other passes.
    service::ServiceCycleSteps steps(*context_);
    const background::BoardRead read = steps.read_board("");
    ASSERT_EQ(read.tray_queue.size(), 1u);
    EXPECT_EQ(read.tray_queue[0].number, 1);
    ASSERT_EQ(read.open_items.size(), 1u);
    EXPECT_EQ(read.open_items[0].pull_request_id, first_);

    // Started again before the wake time: still put aside.
    clock_->advance(std::chrono::hours(20));
    start();
    EXPECT_EQ(ids_of(call("getDesktopBoard")["snoozed"], "item"), (std::vector<std::string>{second_}));

    // This lands exactly on the wake time, 20 + 1 = 21 hours: a snooze is over at that moment, not
    // first after it.
    clock_->advance(std::chrono::hours(1));
    board = call("getDesktopBoard");
    // By now #1 has waited 27 hours and #2 51. #1 was updated at 08:00 and #2 at 07:00, so the
    // tray order turns round to 1, 2.
    EXPECT_EQ(sorted(ids_of(board["items"])), sorted({first_, second_}));
    // Both waits are past the elevated mark by now, so recency orders the tray.
    EXPECT_EQ(numbers_of(board["trayQueue"]), (std::vector<long long>{1, 2}));
    EXPECT_EQ(board["snoozed"], Json::array());
    EXPECT_TRUE(call("getDesktopPullRequest", {{"pullRequestId", second_}})["snooze"].is_null());
}

// New activity wakes a snooze whatever its time; the viewer's own does not.
// Each case stores what a sync would have brought in since the snooze.
TEST_F(Snoozes, ActivityBySomeoneElseWakesItAndOwnActivityDoesNot) {
    struct Case {
        const char* name;
        void (*happened)(testing::FixtureWriter&, const std::string& pull_request);
        bool wakes;
    };
    const Case cases[] = {
        {"the author pushes",
         [](testing::FixtureWriter& write, const std::string& pr) {
             write.activity(pr, pr + ":push", "commit", "alice", "2026-03-10T13:00:00Z", "alice pushed abc: Fix");
         },
         true},
        {"another reviewer reviews",
         [](testing::FixtureWriter& write, const std::string& pr) {
             write.review(pr, pr + ":review", "bob", "approved", "2026-03-10T13:00:00Z");
         },
         true},
        {"the author answers",
         [](testing::FixtureWriter& write, const std::string& pr) {
             write.conversation_comment(pr, pr + ":answer", "alice", "2026-03-10T13:00:00Z");
         },
         true},
        {"the viewer comments and reviews",
         [](testing::FixtureWriter& write, const std::string& pr) {
             write.conversation_comment(pr, pr + ":mine", "viewer", "2026-03-10T13:00:00Z");
             write.review(pr, pr + ":my-review", "viewer", "commented", "2026-03-10T13:30:00Z");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round moves the clock on by two hours, so it starts over from noon; otherwise the
        // activity at 13:00 would lie before the snooze of the next round.
        clock_->set(fixed_now());
        // #2 is snoozed without a wake time in each round and gets no activity: it shows that
        // waking one pull request leaves the other alone.
        call("snoozeDesktopPullRequest", {{"pullRequestId", second_}});
        // A pull request of its own for each case, numbered 10 to 13 by its place in the array,
        // keeps earlier activity out of later cases.
        const std::string pr = write_.pull_request(
            {.number = 10 + static_cast<long long>(&c - cases), .title = c.name, .updated_at = "2026-03-10T11:00:00Z"});
        write_.board_item(pr);
        const Json snooze = call("snoozeDesktopPullRequest", {{"pullRequestId", pr}});
        EXPECT_FALSE(snooze.contains("wakesAt"));
        clock_->advance(std::chrono::hours(1));
        EXPECT_EQ(sorted(ids_of(call("getDesktopBoard")["snoozed"], "item")), sorted({pr, second_}));

        // Now it is 14:00, past the stored activities at 13:00 and 13:30, while the snooze dates
        // from 12:00.
        clock_->advance(std::chrono::hours(1));
        c.happened(write_, pr);
        Json board = call("getDesktopBoard");
        std::vector<std::string> still_snoozed = {second_};
        if (!c.wakes) still_snoozed.insert(still_snoozed.begin(), pr);
        EXPECT_EQ(sorted(ids_of(board["snoozed"], "item")), sorted(still_snoozed));
        const std::vector<std::string> items = ids_of(board["items"]);
        EXPECT_EQ(std::count(items.begin(), items.end(), pr), c.wakes ? 1 : 0);
        // Clears the round's pull request whatever the outcome, so a snooze that is still there
        // can't join the two expected in a later round.
        call("wakeDesktopPullRequest", {{"pullRequestId", pr}});
    }
}

TEST_F(Snoozes, WokenByHandAndRefusedWakeTimesStoreNothing) {
    // The offset is worked off: 09:00 at one hour ahead of UTC is 08:00.
    call("snoozeDesktopPullRequest", {{"pullRequestId", first_}, {"wakesAt", "2026-03-11T09:00:00+01:00"}});
    // Stored in canonical form, so the board sorts and shows one spelling.
    EXPECT_EQ(call("getDesktopBoard")["snoozed"][0]["snooze"]["wakesAt"], "2026-03-11T08:00:00.000Z");
    // Snoozing again replaces the snooze.
    call("snoozeDesktopPullRequest", {{"pullRequestId", first_}, {"wakesAt", later(2)}});
    EXPECT_EQ(call("getDesktopSnoozedPullRequests")["snoozed"][0]["snooze"]["wakesAt"], later(2));

    EXPECT_EQ(call("wakeDesktopPullRequest", {{"pullRequestId", first_}}), Json());
    EXPECT_EQ(call("getDesktopSnoozedPullRequests")["snoozed"], Json::array());
    EXPECT_EQ(ids_of(call("getDesktopBoard")["items"]), (std::vector<std::string>{first_, second_}));
    // Waking what is not snoozed is no failure.
    EXPECT_EQ(call("wakeDesktopPullRequest", {{"pullRequestId", first_}}), Json());

    struct Case {
        Json arguments;
        const char* error;
    };
    // The second case is the boundary: a wake time equal to now already counts as passed. In the
    // last one the pull request exists but lies outside the given filter, and gets the same answer
    // as an unknown one.
    const Case cases[] = {
        {{{"pullRequestId", second_}, {"wakesAt", "tomorrow"}}, kSnoozeWakeTimeInvalid},
        {{{"pullRequestId", second_}, {"wakesAt", "2026-03-10T12:00:00Z"}}, kSnoozeWakeTimePassed},
        {{{"pullRequestId", second_}, {"wakesAt", "2026-03-01T12:00:00Z"}}, kSnoozeWakeTimePassed},
        {{{"pullRequestId", "github:acme~widgets:99"}}, kPullRequestNotFound},
        {{{"pullRequestId", second_}, {"githubSearchQuery", "label:never-synced"}}, kPullRequestNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        // `error_of` gives an empty string when nothing is thrown, so a call that goes through
        // fails here too.
        EXPECT_EQ(error_of([&] { call("snoozeDesktopPullRequest", c.arguments); }), c.error);
    }
    // The whole table is counted: neither a refused call nor the snooze woken above may have left
    // a row.
    EXPECT_EQ(database_->select("select count(*) as n from pull_request_snoozes")[0]["n"], 0);
}

}  // namespace
}  // namespace quorvane::readmodel
