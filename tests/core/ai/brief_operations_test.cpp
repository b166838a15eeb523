/*
 * Runs the brief operations and the pull request detail view through the operation table, over a
 * store seeded with one pull request that awaits the viewer's review. The first test walks through
 * the refusals in the order in which a user would clear them, without a model call being made. The
 * second compares the detail view's board item with the board itself, before and after a model
 * verdict moves the turn.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "core/ai/brief.hpp"
#include "core/service/operations.hpp"
#include "core/store/settings.hpp"
#include "core/store/store.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"
#include "tests/core/ai/ai_service_fixture.hpp"
#include "tests/core/readmodel/store_fixture.hpp"
#include "tests/fakes/fake_openrouter.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::ai {
namespace {

using quorvane::testing::FakeOpenRouter;

// The brief operations and the detail view's board item as the bridge and
// the CLI reach them, over a service in a temporary directory.
class BriefOperationsTest : public quorvane::testing::AiServiceTest {
protected:
    void SetUp() override {
        // The base has to run first, because it creates the context whose database is seeded here.
        AiServiceTest::SetUp();
        store::Database& database = context_->store().database();
        // The profile and the board are parents for the rows written below. The ignore form
        // accepts that the service may already have created them.
        database.execute("insert or ignore into local_profile (id) values ('local')");
        database.execute(
            "insert or ignore into boards (id, profile_id, name, is_default, sort_order) values "
            "('default-board', 'local', 'Default', 1, 0)");
        readmodel::testing::FixtureWriter writer(database);
        writer.local_profile_login("viewer");
        id_ = writer.pull_request({});
        writer.board_item(id_);
        // This open request for the viewer is what makes the board item wait on "you" in the
        // second test.
        writer.user_review_request(id_, "viewer", "2026-03-09T10:00:00Z", "2026-03-09T10:00:00Z");
    }

    std::string id_;
};

TEST_F(BriefOperationsTest, RegisteredWithTheirWorkClassesAndFailures) {
    ASSERT_NE(table_->find("getDesktopAiPrBrief"), nullptr);
    ASSERT_NE(table_->find("generateDesktopAiPrBrief"), nullptr);
    EXPECT_EQ(table_->find("getDesktopAiPrBrief")->work, service::WorkClass::Quick);
    EXPECT_EQ(table_->find("generateDesktopAiPrBrief")->work, service::WorkClass::Long);

    // A pull request without a brief yields null, while an unknown one is an error, as the next
    // line shows.
    EXPECT_EQ(table_->call("getDesktopAiPrBrief", {{"pullRequestId", id_}}), Json(nullptr));
    EXPECT_EQ(failure("getDesktopAiPrBrief", {{"pullRequestId", "github:nope~x:1"}}), "Pull request not found.");
    EXPECT_EQ(failure("generateDesktopAiPrBrief", {{"pullRequestId", id_}}), kAiNotEnabledMessage);
    table_->call("saveDesktopAiSettings",
                 {{"apiKey", "sk-or-test"}, {"provider", "openrouter"}, {"model", "m/x"}, {"enabled", true}});
    // With AI now enabled, the scope is checked before the credentials: a query that does not
    // match gives "not found", and without a query the missing GitHub access is reported.
    EXPECT_EQ(failure("generateDesktopAiPrBrief", {{"pullRequestId", id_}, {"githubSearchQuery", "label:x"}}),
              "Pull request not found.");
    EXPECT_EQ(failure("generateDesktopAiPrBrief", {{"pullRequestId", id_}}), kBriefNeedsGithubMessage);
    EXPECT_TRUE(openrouter_.requests().empty());
}

// The detail view carries the board's own item: the same turn the card shows,
// including a stored verdict when AI mode is on.
TEST_F(BriefOperationsTest, PullRequestViewCarriesTheBoardsItem) {
    // Falls back to a null value when the board lacks the item. The separate check of waitingOn
    // below keeps two missing items from passing as equal.
    auto item_of_board = [&] {
        const Json board = table_->call("getDesktopBoard", Json::object());
        for (const Json& item : board["items"])
            if (item["id"] == id_) return item;
        return Json();
    };
    Json view = table_->call("getDesktopPullRequest", {{"pullRequestId", id_}});
    ASSERT_TRUE(view.contains("item"));
    EXPECT_EQ(view["boardItem"], item_of_board());
    EXPECT_EQ(view["boardItem"]["waitingOn"], "you");

    table_->call("saveDesktopAiSettings",
                 {{"apiKey", "sk-or-test"}, {"provider", "openrouter"}, {"model", "m/x"}, {"enabled", true}});
    const Json verdict{{"pullRequestId", id_},
                       {"owner", "author"},
                       {"rationale", "Alice still owes the tests."},
                       {"evidence", Json::array({id_})},
                       {"confidence", "high"}};
    // The model's reply is text, so the verdict list is dumped to a string first.
    openrouter_.push_answer(
        quorvane::testing::FakeOpenRouterAnswer::completion(Json{{"turns", Json::array({verdict})}}.dump()));
    // The digest from the board is handed back with the request, tying the verdicts to the board
    // state they were made for.
    const Json digest = table_->call("getDesktopBoard", Json::object())["digest"];
    const Json inferred = table_->call("inferTurnVerdicts", {{"digest", digest}});
    ASSERT_TRUE(inferred.contains("turns")) << inferred.dump();
    ASSERT_TRUE(inferred["turns"].contains(id_)) << inferred.dump();

    view = table_->call("getDesktopPullRequest", {{"pullRequestId", id_}});
    // The stored verdict overrides the turn that was "you" above, and the board must show the same
    // change.
    EXPECT_EQ(view["boardItem"]["waitingOn"], "author");
    EXPECT_EQ(view["boardItem"]["turnRationale"], "Alice still owes the tests.");
    EXPECT_EQ(view["boardItem"], item_of_board());
}

}  // namespace
}  // namespace quorvane::ai
