/*
 * Calls the dashboard operations by name through the operation table and checks what a caller gets
 * back. Digests are built as JSON, by a helper or by hand, and go in as the "digest" argument. The
 * checks run in the order the operations refuse work: a malformed digest first, then AI being off,
 * then a board with nothing to brief.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "core/service/operations.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"
#include "tests/core/ai/ai_service_fixture.hpp"
#include "tests/fakes/fake_openrouter.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::ai {
namespace {

// Ids are the prefix plus an index from zero, so digest_of(3) lists pr0, pr1 and pr2 with an
// openReviewCount of 3. Counts up to 30 are accepted; 31 is the smallest count that is refused.
Json digest_of(int count, const std::string& prefix = "pr") {
    Json items = Json::array();
    for (int i = 0; i < count; ++i) items.push_back(Json{{"id", prefix + std::to_string(i)}, {"title", "T"}});
    return Json{{"metrics", {{"openReviewCount", count}}}, {"items", items}};
}

// The dashboard operations as the bridge and the CLI reach them, over a
// service in a temporary directory.
class DashboardOperationsTest : public quorvane::testing::AiServiceTest {};

TEST_F(DashboardOperationsTest, GenerationIsLongWorkAndReadsAreQuick) {
    ASSERT_NE(table_->find("generateDesktopAiDashboard"), nullptr);
    EXPECT_EQ(table_->find("generateDesktopAiDashboard")->work, service::WorkClass::Long);
    EXPECT_EQ(table_->find("getDesktopAiDashboard")->work, service::WorkClass::Quick);
    EXPECT_EQ(table_->find("getDesktopAiFreshness")->work, service::WorkClass::Quick);
}

TEST_F(DashboardOperationsTest, DigestsOfTheWrongShapeAreRefusedNamingTheArgument) {
    struct Case {
        const char* name;
        Json digest;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"items not a list", Json{{"items", "x"}}, "its items must be a list"},
        {"an item without an id", Json{{"items", {{{"title", "T"}}}}},
         "each item must be an object with a pull-request id"},
        {"an item that is no object", Json{{"items", {1}}}, "each item must be an object with a pull-request id"},
        {"metrics not an object", Json{{"metrics", 3}, {"items", Json::array()}}, "its metrics must be an object"},
        {"over thirty items", digest_of(31), "it lists more than 30 pull requests"},
    };
    // All three operations must give the same refusal. Generation gives it too although AI has not
    // been turned on here, so the shape is checked before the AI setting.
    for (const std::string operation :
         {"getDesktopAiDashboard", "getDesktopAiFreshness", "generateDesktopAiDashboard"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(operation + ": " + c.name);
            EXPECT_EQ(failure(operation, Json{{"digest", c.digest}}),
                      "Invalid argument \"digest\" for command \"" + operation + "\": " + c.reason + ".");
        }
    }
    // Offset 0 means the message begins with this text; the reason after it is left open.
    EXPECT_EQ(failure("getDesktopAiDashboard", Json{{"digest", "x"}}).find("Invalid argument \"digest\""), 0u);
}

TEST_F(DashboardOperationsTest, UnknownIdsAreSkippedAndAiOffIsReported) {
    // Thirty ids this store has never held: nothing to show, nothing stale.
    EXPECT_EQ(table_->call("getDesktopAiDashboard", Json{{"digest", digest_of(30)}}), Json(nullptr));
    EXPECT_EQ(table_->call("getDesktopAiFreshness", Json{{"digest", digest_of(30)}}),
              (Json{{"dashboardStale", false}, {"stalePrBriefIds", Json::array()}}));
    EXPECT_EQ(failure("generateDesktopAiDashboard", Json{{"digest", digest_of(3)}}),
              "AI mode is not enabled. Turn it on in Settings.");

    // With AI on, the same three unknown ids get past the enabled check and fail on the next one.
    table_->call("saveDesktopAiSettings",
                 Json{{"provider", "openrouter"}, {"apiKey", "sk-or-test"}, {"enabled", true}});
    EXPECT_EQ(failure("generateDesktopAiDashboard", Json{{"digest", digest_of(3)}, {"options", {{"force", true}}}}),
              "There are no open reviews to brief right now.");
    // Both refusals came before any model call, and force did not change that.
    EXPECT_TRUE(openrouter_.requests().empty());
}

}  // namespace
}  // namespace quorvane::ai
