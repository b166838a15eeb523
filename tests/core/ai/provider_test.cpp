/*
 * Runs AiProvider against a fake OpenRouter server and a codex runner replaced by a lambda, so a
 * test can tell which of them a call reached from the server's request list and the recorded
 * argument lists. The tests cover the choice by provider name, the refusal of bad model ids before
 * either is reached, and the limit of three model calls at once. The last test takes slots from
 * the shared process limiter directly, without a provider.
 */
#include "core/ai/provider.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "core/util/error.hpp"
#include "tests/fakes/fake_openrouter.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::ai {
namespace {

using quorvane::testing::FakeOpenRouter;
using quorvane::testing::FakeOpenRouterAnswer;

class AiProviderTest : public ::testing::Test {
protected:
    // The test keeps the limiter, so it can read the counts of the same object the provider's
    // calls take their slots from. The codex lambdas capture the fixture, which outlives a
    // provider made in a test body.
    AiProvider provider(ModelCallLimiter& limiter) {
        OpenRouterOptions options;
        options.base_url = fake.base_url();
        return AiProvider(
            OpenRouterClient(std::make_shared<platform::CurlHttpClient>(), options),
            CodexClient(
                [this](const CodexProcessRequest& request) {
                    codex_arguments.push_back(request.arguments);
                    CodexProcessResult result;
                    result.code = 0;
                    // Two JSON lines: an agent message whose text is itself JSON, then the end of
                    // the turn. A structured call returns that text parsed and a chat call returns
                    // it as it stands, so one output serves both.
                    result.standard_output =
                        R"({"type":"item.completed","item":{"type":"agent_message","text":"{\"from\":\"codex\"}"}})"
                        "\n"
                        R"({"type":"turn.completed"})";
                    return result;
                },
                [this] { return temp.path(); }),
            limiter);
    }

    FakeOpenRouter fake;
    quorvane::testing::TempDir temp;
    std::vector<std::vector<std::string>> codex_arguments;
};

TEST_F(AiProviderTest, CallsGoToTheConfiguredProvider) {
    ModelCallLimiter limiter;
    AiProvider ai = provider(limiter);
    StructuredRequest request{"S", "U", "ai_dashboard", Json::object()};
    EXPECT_EQ(ai.request_structured_output({"codex", "gpt-5.5", std::nullopt}, request),
              Json::parse(R"({"from":"codex"})"));
    EXPECT_EQ(codex_arguments.size(), 1u);
    EXPECT_TRUE(fake.requests().empty());

    fake.push_answer(FakeOpenRouterAnswer::completion(R"({"from":"openrouter"})"));
    EXPECT_EQ(ai.request_structured_output({"openrouter", "m/x", "sk-1"}, request),
              Json::parse(R"({"from":"openrouter"})"));
    fake.push_answer(FakeOpenRouterAnswer::completion("Reply."));
    EXPECT_EQ(ai.request_chat_reply({"openrouter", "m/x", "sk-1"}, "S", {{"user", "hi"}}), "Reply.");
    // Counts the two OpenRouter calls; the same count after the refused call further down shows
    // that it sent nothing.
    EXPECT_EQ(fake.requests().size(), 2u);
    EXPECT_EQ(ai.request_chat_reply({"codex", "gpt-5.5", std::nullopt}, "S", {{"user", "hi"}}), "{\"from\":\"codex\"}");

    // OpenRouter without a key never sends a request.
    EXPECT_THROW(ai.request_chat_reply({"openrouter", "m/x", std::nullopt}, "S", {{"user", "hi"}}), Error);
    EXPECT_EQ(fake.requests().size(), 2u);
    EXPECT_EQ(limiter.in_use(), 0u);
}

TEST_F(AiProviderTest, AModelIdASaveWouldRefuseIsRefusedBeforeAnyCall) {
    ModelCallLimiter limiter;
    AiProvider ai = provider(limiter);
    // An answer stands ready, so a call that got past the check could not look refused for want of
    // one.
    fake.set_default_answer(FakeOpenRouterAnswer::completion("{}"));
    const StructuredRequest request{"S", "U", "ai_dashboard", Json::object()};
    struct Case {
        const char* name;
        std::string model;
    };
    // The whole rule is model_id_test's; these show it guards every call.
    const std::vector<Case> cases{
        {"empty", ""},
        {"a leading dash", "-c"},
        {"a blank inside", "gpt 5"},
        {"a line feed", "gpt-5\n--sandbox"},
        {"a right-to-left override", "gpt\u202e5"},
        {"201 characters", std::string(201, 'm')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* provider_name : {"openrouter", "codex"}) {
            SCOPED_TRACE(provider_name);
            // Both providers get a key, so a missing key cannot be the cause of the refusal.
            const AiCallConfig config{provider_name, c.model, std::string("sk-1")};
            auto refused = [&](const std::function<void()>& call) {
                try {
                    call();
                    ADD_FAILURE() << "called";
                } catch (const Error& error) {
                    EXPECT_STREQ(error.what(),
                                 "The model id must be one word without spaces and must not start with a dash.");
                }
            };
            refused([&] { ai.request_structured_output(config, request); });
            refused([&] { ai.request_chat_reply(config, "S", {{"user", "hi"}}); });
        }
        // A review request names no provider, so it is tried once per model, outside the provider
        // loop.
        CodexReviewRequest review{c.model, "low", "S", "U", "code_review", Json::object(), temp.path()};
        EXPECT_THROW(ai.run_codex_review(review), Error);
    }
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_TRUE(codex_arguments.empty());

    // The longest id a save accepts still goes.
    EXPECT_EQ(ai.request_structured_output({"openrouter", std::string(200, 'm'), std::string("sk-1")}, request),
              Json::object());
    EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(AiProviderTest, AtMostThreeModelCallsRunAtOnce) {
    ModelCallLimiter limiter;
    AiProvider ai = provider(limiter);
    FakeOpenRouterAnswer held = FakeOpenRouterAnswer::completion("{}");
    // A held answer keeps its request open until release_holds, so the counts stand still while
    // the test reads them.
    held.hold = true;
    fake.set_default_answer(held);
    std::vector<std::future<Json>> calls;
    for (int i = 0; i < 5; ++i)
        calls.push_back(std::async(std::launch::async, [&] {
            return ai.request_structured_output({"openrouter", "m/x", "sk-1"}, {"S", "U", "x", Json::object()});
        }));
    // Three requests held at the server and two callers queued at the limiter account for all five
    // calls, so nothing can move before the release.
    fake.wait_for_held(3);
    while (limiter.waiting() < 2) std::this_thread::yield();
    EXPECT_EQ(limiter.in_use(), 3u);
    EXPECT_EQ(fake.in_flight(), 3);
    fake.release_holds();
    for (auto& call : calls) EXPECT_EQ(call.get(), Json::object());
    // The peak of the whole run: the two queued calls went out only as slots came free.
    EXPECT_EQ(fake.max_in_flight(), 3);
    EXPECT_EQ(fake.requests().size(), 5u);
    EXPECT_EQ(limiter.in_use(), 0u);
}

TEST(ModelCallLimiter, TheProcessLimiterHasThreeSlots) {
    EXPECT_EQ(kMaxConcurrentModelCalls, 3u);
    // This limiter is shared, not the test's own, so the count of three below holds only if
    // nothing else has a slot at this moment.
    ModelCallLimiter& limiter = model_call_limiter();
    std::optional<ModelCallLimiter::Slot> a(std::in_place, limiter);
    ModelCallLimiter::Slot b(limiter), c(limiter);
    EXPECT_EQ(limiter.in_use(), 3u);
    std::promise<void> acquired;
    std::future<void> fourth_in = acquired.get_future();
    std::thread fourth([&] {
        ModelCallLimiter::Slot d(limiter);
        acquired.set_value();
    });
    while (limiter.waiting() < 1) std::this_thread::yield();
    EXPECT_EQ(fourth_in.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // `a` sits in an optional so that it can be released before the scope ends. The fourth caller
    // takes its slot and gives it back when its thread ends, leaving `b` and `c`.
    a.reset();
    fourth_in.wait();
    fourth.join();
    EXPECT_EQ(limiter.in_use(), 2u);
}

}  // namespace
}  // namespace quorvane::ai
