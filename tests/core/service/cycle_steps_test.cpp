/*
 * Exercises the steps of the background cycle against a real service context, with a fake GitHub
 * and a clock set by hand. Settings are saved and a sync is run through the operation table, then
 * the steps read the same store, so both views can be compared. Restarting the context over the
 * same directory tells what is stored from what is only held in memory.
 */
#include "core/service/cycle_steps.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "core/service/operations.hpp"
#include "core/util/time.hpp"
#include "tests/fakes/fake_github.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::service {
namespace {

// The cycle's steps over a service in a temporary directory and a fake
// GitHub whose one pull request asks the viewer (hubot) for a review.
class CycleStepsTest : public ::testing::Test {
protected:
    // The fixture user is renamed so that the signed-in viewer is the one the pull request waits
    // for. start() comes last because it hands over options_, which must hold the fake server's
    // address by then.
    CycleStepsTest() {
        auto fixtures = quorvane::testing::GithubFixtures::load(QUORVANE_FIXTURES_DIR "/github");
        Json user = fixtures.user;
        user["login"] = "hubot";
        github_.set_user(user);
        github_.put_pull_request(
            "octo/widgets", quorvane::testing::make_fake_pull_request(fixtures, "octo/widgets", 1, "open",
                                                                      "2026-03-01T00:00:00Z", "2026-03-09T00:00:00Z"));
        github_.set_search_items(Json::array({quorvane::testing::make_fake_search_item(
            fixtures, github_.base_url(), "octo/widgets", 1, "2026-03-09T00:00:00Z")}));
        options_.github_api_base = github_.base_url();
        start();
    }
    // Also serves as a restart. Steps and table were made from the context, so they are released
    // before it, and the old context is gone before a new one opens the same directory. Clock,
    // fake GitHub and files carry on.
    void start() {
        steps_.reset();
        table_.reset();
        context_.reset();
        context_ = std::make_unique<ServiceContext>(platform::AppPaths::under_root(temp_.path()), clock_,
                                                    std::make_shared<ManualSleeper>(*clock_), options_);
        table_ = std::make_unique<OperationTable>(make_operation_table(*context_));
        steps_ = std::make_unique<ServiceCycleSteps>(*context_);
    }
    Json call(const std::string& name, const Json& arguments = Json::object()) { return table_->call(name, arguments); }

    // Declared first and so destroyed last, after the context that works in this directory.
    quorvane::testing::TempDir temp_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(*parse_iso_time("2026-03-10T12:00:00.000Z"));
    quorvane::testing::FakeGithub github_;
    ServiceOptions options_;
    std::unique_ptr<ServiceContext> context_;
    std::unique_ptr<OperationTable> table_;
    std::unique_ptr<ServiceCycleSteps> steps_;
};

TEST_F(CycleStepsTest, TheBoardReadNamesTheUsersMovesAsTheBoardShowsThemAndTheScopeTheyWereReadIn) {
    // The order matters: the sync needs the repository and the token, and the board has nothing to
    // show before the sync.
    call("saveDesktopGithubSettings", Json{{"repositories", "octo/widgets"}, {"token", "ghp_secret"}});
    call("saveDesktopPreferences", Json{{"boardFilterQuery", "is:open"}});
    ASSERT_EQ(call("syncDesktopNow")["status"], "synced");

    // The board operation supplies the expected values, so the test follows the board's own
    // wording of title and reason instead of repeating it.
    const Json item = call("getDesktopBoard", Json{{"githubSearchQuery", "is:open"}})["items"][0];
    ASSERT_EQ(item["waitingOn"], "you");
    const background::BoardRead board = steps_->read_board("is:open");
    ASSERT_EQ(board.your_moves.size(), 1u);
    const background::MoveItem& move = board.your_moves.front();
    EXPECT_EQ(move.id, item["id"]);
    EXPECT_EQ(move.repository, "octo/widgets");
    EXPECT_EQ(move.number, 1);
    EXPECT_EQ(move.title, item["title"]);
    EXPECT_EQ(move.reason, item["reason"]);
    EXPECT_FALSE(move.reason.empty());

    // Another filter, or other GitHub settings, read under another scope.
    EXPECT_EQ(steps_->read_board(" is:open ").scope, board.scope);
    EXPECT_NE(steps_->read_board("is:closed").scope, board.scope);
    // Just the repository list changes here, with no token given and the query as before, so the
    // new scope must come from the GitHub settings.
    call("saveDesktopGithubSettings", Json{{"repositories", "octo/widgets, octo/gears"}});
    EXPECT_NE(steps_->read_board("is:open").scope, board.scope);
}

// An absent baseline is nullopt, which the test keeps apart from a stored one at both ends of the
// sequence.
TEST_F(CycleStepsTest, TheBaselineIsKeptInTheStoreAcrossARestartUntilForgotten) {
    EXPECT_EQ(steps_->notification_baseline(), std::nullopt);
    const background::NotificationBaseline baseline{"scope", {"PR_1", "PR_2"}};
    steps_->keep_notification_baseline(baseline);
    // Without this restart the value could come from the object that was just given it, and the
    // check would say nothing about the store.
    start();
    EXPECT_EQ(steps_->notification_baseline(), baseline);
    steps_->forget_notification_baseline();
    // Forgetting has to reach the store as well; otherwise the old baseline would be back after
    // the restart.
    start();
    EXPECT_EQ(steps_->notification_baseline(), std::nullopt);
}

}  // namespace
}  // namespace quorvane::service
