#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "core/ai/provider.hpp"
#include "core/ai/settings.hpp"
#include "core/service/operations.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"
#include "core/vault/vault_session.hpp"
#include "tests/core/ai/fake_codex_install.hpp"
#include "tests/fakes/fake_openrouter.hpp"
#include "tests/support/cli_runner.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::ai {
namespace {

using quorvane::testing::FakeOpenRouter;
using quorvane::testing::FakeOpenRouterAnswer;
using testing::FakeCodexInstall;
using testing::read_file;

// The saves and the searches share this value. It has only letters, digits and hyphens, so JSON
// escaping leaves it unchanged and a search of dumped text still finds it.
const std::string kKey = "sk-or-v1-7d3c0ffee5ecre7-k3y";

// Every regular file below `root` that holds the key.
std::vector<std::string> files_holding_key(const std::filesystem::path& root) {
    std::vector<std::string> found;
    // Nothing below the root is exempt, so a plain-text copy in the service's own storage counts
    // as a find too. An encrypted or otherwise encoded copy does not match.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        if (read_file(entry.path()).find(kKey) != std::string::npos) found.push_back(entry.path().string());
    }
    return found;
}

// The service as the host runs it, over files in a temporary directory. HOME
// points below it, so the service's codex search path finds the fake first.
class AiSecretsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* home = std::getenv("HOME");
        // The value is copied because the pointer from getenv may no longer be valid after setenv
        // below.
        if (home) saved_home_ = home;
        ::setenv("HOME", (temp_.path() / "home").c_str(), 1);
    }
    void TearDown() override {
        // A HOME that was unset before the test is removed again, since an empty value is not the
        // same as none.
        if (saved_home_)
            ::setenv("HOME", saved_home_->c_str(), 1);
        else
            ::unsetenv("HOME");
    }
    // Builds a new context over the same root on each call. A second call therefore acts as a
    // restart that sees only what the first context left on disk.
    std::unique_ptr<service::ServiceContext> make_context() {
        service::ServiceOptions options;
        options.openrouter_base = openrouter_.base_url();
        return std::make_unique<service::ServiceContext>(platform::AppPaths::under_root(temp_.path() / "root"), clock_,
                                                         std::make_shared<ManualSleeper>(*clock_), options);
    }

    quorvane::testing::TempDir temp_;
    std::optional<std::string> saved_home_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(*parse_iso_time("2026-03-10T12:00:00.000Z"));
    FakeOpenRouter openrouter_;
};

TEST_F(AiSecretsTest, TheKeyReachesOnlyTheVaultAndOpenRouter) {
    // The fake is installed before the context exists, in the directory below the HOME that SetUp
    // has set.
    FakeCodexInstall codex(temp_.path() / "home/.local/bin");
    // The answer is JSON inside JSON: the outer line is a Codex event, and its text field holds
    // the string that must parse to {"ok":true}.
    codex.set_scenario(
        {{"stdoutLines", {R"({"type":"item.completed","item":{"type":"agent_message","text":"{\"ok\":true}"}})"}}});
    std::vector<std::string> results;
    {
        // The context lives in an inner block so that it is closed before the files are searched.
        // The results are kept outside the block for the same later check.
        auto context = make_context();
        service::OperationTable table = service::make_operation_table(*context);
        // The key is saved with a blank on each side. The exact header comparison below shows that
        // it is trimmed before use.
        Json saved = table.call("saveDesktopAiSettings",
                                {{"apiKey", " " + kKey + " "}, {"provider", "openrouter"}, {"enabled", true}});
        // No model was sent, so the reply shows the default one. The key itself is reduced to a
        // flag.
        EXPECT_EQ(
            saved,
            Json::parse(
                R"({"enabled":true,"provider":"openrouter","model":"anthropic/claude-sonnet-4.6","apiKeyConfigured":true})"));
        results.push_back(saved.dump());

        openrouter_.push_answer(FakeOpenRouterAnswer::completion("Two pull requests wait on you."));
        AiCallConfig config = context->ai_account().resolve_call_config();
        EXPECT_EQ(context->ai_provider().request_chat_reply(config, "Rules.", {{"user", "What now?"}}),
                  "Two pull requests wait on you.");
        // This has to be an ASSERT, because the next lines index the first request.
        ASSERT_EQ(openrouter_.requests().size(), 1u);
        EXPECT_EQ(openrouter_.requests()[0].headers.at("authorization"), "Bearer " + kKey);
        EXPECT_EQ(openrouter_.requests()[0].body.find(kKey), std::string::npos);

        // Codex calls run with the key still stored.
        results.push_back(table.call("saveDesktopAiSettings", {{"provider", "codex"}, {"enabled", true}}).dump());
        // The configuration is resolved again after the provider switch, which is what sends this
        // call to Codex instead of OpenRouter.
        Json answer = context->ai_provider().request_structured_output(context->ai_account().resolve_call_config(),
                                                                       {"S", "U", "x", Json::object()});
        EXPECT_EQ(answer, Json::parse(R"({"ok":true})"));
        ASSERT_EQ(codex.calls().size(), 1u);
        // Shows that the key is still stored after the switch. Without this, finding no key in the
        // Codex call would prove little.
        results.push_back(table.call("getDesktopAiSettings", Json::object()).dump());
        EXPECT_THAT(results.back(), ::testing::HasSubstr(R"("apiKeyConfigured":true)"));
    }
    for (const std::string& result : results) EXPECT_EQ(result.find(kKey), std::string::npos) << result;
    Json call = codex.calls()[0];
    // Dumping the whole array also finds a key that is embedded in a longer argument.
    EXPECT_EQ(call["argv"].dump().find(kKey), std::string::npos);
    EXPECT_EQ(call["environment"].dump().find(kKey), std::string::npos);
    EXPECT_THAT(files_holding_key(temp_.path()), ::testing::IsEmpty());
}

TEST_F(AiSecretsTest, RemovingTheKeyDeletesItAndLeavesTheOtherSettings) {
    {
        auto context = make_context();
        service::OperationTable table = service::make_operation_table(*context);
        table.call("saveDesktopAiSettings",
                   {{"apiKey", kKey}, {"provider", "openrouter"}, {"model", "a/b"}, {"enabled", true}});
        ASSERT_EQ(context->ai_account().resolve_call_config().api_key, std::optional<std::string>(kKey));
        Json cleared = table.call("clearDesktopOpenRouterKey", Json::object());
        EXPECT_EQ(cleared,
                  Json::parse(R"({"enabled":false,"provider":"openrouter","model":"a/b","apiKeyConfigured":false})"));
        EXPECT_FALSE(is_ai_available(context->ai_account().status()));
        EXPECT_THROW(context->ai_account().resolve_call_config(), Error);
    }
    // A fresh start finds no record in the vault, and AI with OpenRouter stays unavailable.
    auto context = make_context();
    service::OperationTable table = service::make_operation_table(*context);
    EXPECT_EQ(context->vault().read_text(kOpenRouterKeyRecordKey), std::nullopt);
    Json status = table.call("getDesktopAiSettings", Json::object());
    EXPECT_EQ(status,
              Json::parse(R"({"enabled":false,"provider":"openrouter","model":"a/b","apiKeyConfigured":false})"));
    try {
        table.call("saveDesktopAiSettings", {{"provider", "openrouter"}, {"enabled", true}});
        ADD_FAILURE() << "enabling OpenRouter without a key must be refused";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), kApiKeyRequiredMessage);
    }
    EXPECT_THAT(files_holding_key(temp_.path()), ::testing::IsEmpty());
}

TEST(AiSettingsCli, TheKeyArrivesOnStandardInputAndIsNeverPrinted) {
    quorvane::testing::TempDir home;
    quorvane::testing::TempDir input;
    std::filesystem::path arguments = input.path() / "arguments.json";
    {
        std::ofstream out(arguments);
        out << Json{{"apiKey", kKey}, {"provider", "openrouter"}, {"enabled", true}}.dump();
    }
    quorvane::testing::CliResult saved =
        quorvane::testing::run_cli(home, "call saveDesktopAiSettings - < '" + arguments.string() + "'");
    std::filesystem::remove(arguments);
    ASSERT_EQ(saved.exit_code, 0) << saved.output;
    EXPECT_THAT(saved.output, ::testing::HasSubstr("\"apiKeyConfigured\": true"));
    EXPECT_EQ(saved.output.find(kKey), std::string::npos);

    // The next start reads the vault to confirm the key.
    quorvane::testing::CliResult status = quorvane::testing::run_cli(home, "call getDesktopAiSettings");
    EXPECT_THAT(status.output, ::testing::HasSubstr("\"apiKeyConfigured\": true"));

    quorvane::testing::CliResult cleared = quorvane::testing::run_cli(home, "call clearDesktopOpenRouterKey");
    ASSERT_EQ(cleared.exit_code, 0) << cleared.output;
    status = quorvane::testing::run_cli(home, "call getDesktopAiSettings");
    EXPECT_THAT(status.output, ::testing::HasSubstr("\"apiKeyConfigured\": false"));
    EXPECT_THAT(status.output, ::testing::HasSubstr("\"enabled\": false"));
    EXPECT_THAT(files_holding_key(home.path()), ::testing::IsEmpty());

    quorvane::testing::CliResult refused = quorvane::testing::run_cli(
        home, R"(call saveDesktopAiSettings '{"provider":"codex","enabled":true,"model":"-c"}')");
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_THAT(refused.output, ::testing::HasSubstr(kModelIdShapeMessage));
}

}  // namespace
}  // namespace quorvane::ai
