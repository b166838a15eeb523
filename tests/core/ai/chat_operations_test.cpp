/*
 * Drives a chat thread's life through the named operation table: a send is refused while AI is
 * off, settings are saved, the same send succeeds, and the thread is read back, cleared and read
 * again as empty. One JSON request body serves both sends, so the saved settings are what
 * separates refusal from answer. The steps share one service and its store and must run in this
 * order, because later checks compare against the thread that the accepted send left behind.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "core/ai/chat.hpp"
#include "core/service/operations.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"
#include "tests/core/ai/ai_service_fixture.hpp"
#include "tests/fakes/fake_openrouter.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::ai {
namespace {

using quorvane::testing::FakeOpenRouter;
using quorvane::testing::FakeOpenRouterAnswer;

// With no items the system text carries the empty-board line that the test looks for.
const char* const kDigest = R"({
  "metrics": {"openReviewCount": 0, "repositoryCount": 0, "yourMoveCount": 0, "waitingOnAuthorCount": 0,
              "stalledCount": 0, "activeSinceLastVisitCount": 0, "omittedCount": 0},
  "items": []
})";

// The chat operations as the bridge and the CLI reach them, over a service in
// a temporary directory.
class ChatOperationsTest : public quorvane::testing::AiServiceTest {};

TEST_F(ChatOperationsTest, SendGetAndClearThroughTheTable) {
    ASSERT_NE(table_->find("sendDesktopChatMessage"), nullptr);
    EXPECT_EQ(table_->find("sendDesktopChatMessage")->work, service::WorkClass::Long);
    EXPECT_EQ(table_->find("getDesktopChatThread")->work, service::WorkClass::Quick);

    const Json send{
        {"boardFingerprint", "is:open"}, {"message", "What needs me?"}, {"dashboardInput", Json::parse(kDigest)}};
    // AI off: refused before any model call.
    EXPECT_EQ(failure("sendDesktopChatMessage", send), kAiNotEnabledMessage);
    // The empty log also means that index 0 further down is the request of the accepted send.
    EXPECT_TRUE(openrouter_.requests().empty());

    table_->call("saveDesktopAiSettings",
                 {{"apiKey", "sk-or-test"}, {"provider", "openrouter"}, {"model", "m/x"}, {"enabled", true}});
    // Queued before the call, since the send asks the fake for its reply while it runs.
    openrouter_.push_answer(FakeOpenRouterAnswer::completion("Nothing is open."));
    Json sent = table_->call("sendDesktopChatMessage", send);
    EXPECT_EQ(sent["assistantMessage"]["content"], "Nothing is open.");
    EXPECT_EQ(sent["assistantMessage"]["model"], "m/x");
    // A user message has no model, and the key is left out instead of being written as null.
    EXPECT_FALSE(sent["userMessage"].contains("model"));
    EXPECT_EQ(sent["userMessage"]["createdAt"], "2026-03-10T12:00:00.000Z");
    const std::string system =
        Json::parse(openrouter_.requests().at(0).body)["messages"][0]["content"].get<std::string>();
    EXPECT_NE(system.find(kChatEmptyBoardLine), std::string::npos);

    Json thread = table_->call("getDesktopChatThread", {{"boardFingerprint", "is:open"}});
    EXPECT_EQ(thread["threadId"], sent["threadId"]);
    EXPECT_EQ(thread["messages"], Json::array({sent["userMessage"], sent["assistantMessage"]}));

    // The reply is the empty thread, and the read after it shows that the cleared state was kept
    // and not just returned.
    EXPECT_EQ(table_->call("clearDesktopChatThread", {{"boardFingerprint", "is:open"}}),
              Json::parse(R"({"threadId":"","messages":[]})"));
    EXPECT_EQ(table_->call("getDesktopChatThread", {{"boardFingerprint", "is:open"}}),
              Json::parse(R"({"threadId":"","messages":[]})"));
}

}  // namespace
}  // namespace quorvane::ai
