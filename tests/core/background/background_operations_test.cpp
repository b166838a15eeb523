/*
 * Calls the preference and sync operations by name through an OperationTable and checks their JSON
 * answers, their refusals and what survives a restart. The fixture builds a ServiceContext over a
 * temporary directory, a manual clock and a fake GitHub, then builds the table from that context.
 * start() replaces both on the same directory, so a value still there afterwards was read back
 * from storage. The sync test also starts an operation without waiting for it, so that the status
 * can be asked while GitHub is held.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "core/service/operations.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"
#include "tests/fakes/fake_github.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::background {
namespace {

// The background cycle's operations as the bridge and the CLI reach them,
// over a service in a temporary directory and a fake GitHub.
class BackgroundOperations : public ::testing::Test {
protected:
    BackgroundOperations() {
        auto fixtures = quorvane::testing::GithubFixtures::load(QUORVANE_FIXTURES_DIR "/github");
        github_.set_user(fixtures.user);
        github_.put_pull_request(
            "octo/widgets", quorvane::testing::make_fake_pull_request(fixtures, "octo/widgets", 1, "open",
                                                                      "2026-03-01T00:00:00Z", "2026-03-09T00:00:00Z"));
        // Must be set before start(), which passes options_ to the new context.
        options_.github_api_base = github_.base_url();
        start();
    }

    // A start of the service on the same directories.
    void start() {
        // The table goes first because it was made from the context. Both are reset explicitly
        // because assigning the new context directly would construct it while the old one still
        // had the same directories open.
        table_.reset();
        context_.reset();
        context_ = std::make_unique<service::ServiceContext>(platform::AppPaths::under_root(temp_.path()), clock_,
                                                             std::make_shared<ManualSleeper>(*clock_), options_);
        table_ = std::make_unique<service::OperationTable>(service::make_operation_table(*context_));
    }
    Json call(const std::string& name, const Json& arguments = Json::object()) { return table_->call(name, arguments); }
    // Turns a thrown Error into its sentence so that tests can compare it. A call that succeeds
    // gives "(accepted)", which makes an expected refusal fail visibly. Other exception types pass
    // through.
    std::string refusal(const std::string& name, const Json& arguments) {
        try {
            call(name, arguments);
        } catch (const Error& error) {
            return error.what();
        }
        return "(accepted)";
    }

    // Members are destroyed in reverse order, so the table and the context go before the fake
    // GitHub, the clock and the directory they work on. Keep that order when adding fields.
    quorvane::testing::TempDir temp_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(*parse_iso_time("2026-03-10T12:00:00.000Z"));
    quorvane::testing::FakeGithub github_;
    service::ServiceOptions options_;
    std::unique_ptr<service::ServiceContext> context_;
    std::unique_ptr<service::OperationTable> table_;
};

// The answer for a directory where nothing has been saved, and the state that must remain after
// refused calls.
const Json kDefaults = Json::parse(R"({"boardFilterQuery":"","runInBackground":true,"notifyWhenMyMove":true,
    "previews":{"pullRequestDetail":false,"codeReviewDetail":false,"automaticCodeReview":false,"boardChat":false},
    "handedOver":false,"theme":"system"})");

TEST_F(BackgroundOperations, PreferencesRoundTripThroughTheStoreAndAreHandedOverOnce) {
    EXPECT_EQ(call("getDesktopPreferences"), kDefaults);

    // A save may name just some of the keys; theme and the other switches keep their values. The
    // filter is stored trimmed.
    Json saved =
        call("saveDesktopPreferences", Json{{"boardFilterQuery", " is:open "},
                                            {"previews", {{"pullRequestDetail", true}, {"codeReviewDetail", true}}}});
    EXPECT_EQ(saved["boardFilterQuery"], "is:open");
    EXPECT_EQ(saved["previews"]["codeReviewDetail"], true);
    // An ordinary save does not use up the handover, so the one below is still accepted.
    EXPECT_EQ(saved["handedOver"], false);

    start();
    EXPECT_EQ(call("getDesktopPreferences"), saved);

    // What an old page kept in its own storage arrives once.
    Json handed =
        call("handOverDesktopPreferences", Json{{"boardFilterQuery", "user-review-requested:@me"},
                                                {"runInBackground", false},
                                                {"previews", {{"pullRequestDetail", true}, {"boardChat", true}}}});
    EXPECT_EQ(handed["boardFilterQuery"], "user-review-requested:@me");
    EXPECT_EQ(handed["runInBackground"], false);
    // Switches are merged one by one: codeReviewDetail stays true from the earlier save although
    // the handover does not mention it, boardChat is new, and automaticCodeReview keeps its
    // default.
    EXPECT_EQ(handed["previews"], (Json{{"pullRequestDetail", true},
                                        {"codeReviewDetail", true},
                                        {"automaticCodeReview", false},
                                        {"boardChat", true}}));
    EXPECT_EQ(handed["handedOver"], true);
    // A second handover is not an error. It returns the stored preferences and ignores its own
    // arguments, so is:closed never replaces the filter.
    EXPECT_EQ(call("handOverDesktopPreferences", Json{{"boardFilterQuery", "is:closed"}, {"runInBackground", true}}),
              handed);
    // The handedOver mark has to survive a restart too, or an old page could overwrite newer
    // choices.
    start();
    EXPECT_EQ(call("getDesktopPreferences"), handed);
}

TEST_F(BackgroundOperations, PreferenceArgumentsOfTheWrongTypeAreRefusedNamingThem) {
    // For a nested value the sentence names the argument and then the switch inside it. The string
    // "on" is not converted to true.
    EXPECT_EQ(refusal("saveDesktopPreferences", Json{{"previews", {{"boardChat", "on"}}}}),
              "Invalid argument \"previews\" for command \"saveDesktopPreferences\": the switch boardChat must be true "
              "or false.");
    // Position 0 means that the message begins with this text; the rest of the wording is left
    // open.
    EXPECT_EQ(refusal("handOverDesktopPreferences", Json{{"runInBackground", "false"}})
                  .find("Invalid argument "
                        "\"runInBackground\""),
              0u);
    EXPECT_EQ(refusal("saveDesktopPreferences", Json{{"notifyWhenMyMove", "off"}})
                  .find("Invalid argument \"notifyWhenMyMove\""),
              0u);
    EXPECT_EQ(refusal("saveDesktopPreferences", Json{{"theme", "dim"}}),
              "Invalid argument \"theme\" for command \"saveDesktopPreferences\": the theme must be system, light or "
              "dark.");
    EXPECT_EQ(refusal("saveDesktopPreferences", Json{{"boardFilterQuery", 3}})
                  .find("Invalid argument "
                        "\"boardFilterQuery\""),
              0u);
    // None of the refused calls stored anything, and the refused handover left handedOver false.
    EXPECT_EQ(call("getDesktopPreferences"), kDefaults);
}

TEST_F(BackgroundOperations, SyncNowSyncsTheStoredFilterForcedAndTheStatusSaysWhatRuns) {
    // An ASSERT, because the next line dereferences the result.
    ASSERT_NE(table_->find("syncDesktopNow"), nullptr);
    EXPECT_EQ(table_->find("syncDesktopNow")->work, service::WorkClass::Long);
    // Missing credentials are an answer with a status, not a thrown error.
    EXPECT_EQ(call("syncDesktopNow"), (Json{{"status", "no-credentials"}}));
    EXPECT_EQ(call("getDesktopSyncStatus"), (Json{{"syncing", false}}));

    call("saveDesktopGithubSettings", Json{{"repositories", "octo/widgets"}, {"token", "ghp_secret"}});
    EXPECT_EQ(call("syncDesktopNow"), (Json{{"status", "synced"}, {"unreadablePullRequests", 0}}));
    // Forced: the same answer within the freshness window.
    EXPECT_EQ(call("syncDesktopNow")["status"], "synced");
    EXPECT_EQ(call("syncDesktopGithubData")["status"], "already-fresh");

    // While a sync runs, whoever started it, the status says so.
    github_.hold_requests();
    // The callback holds a reference to this promise, so the test must not return before the get()
    // below. Exactly one of the two setters runs, and a failure is rethrown by get().
    std::promise<Json> answer;
    const service::Operation* sync = table_->find("syncDesktopNow");
    service::OperationTable::start(*sync, Json::object(), [&answer](std::exception_ptr failure, Json result) {
        if (failure)
            answer.set_exception(failure);
        else
            answer.set_value(std::move(result));
    });
    // Waits until the sync has a request at GitHub, so the status cannot be asked before the sync
    // is under way.
    github_.wait_until_held(1);
    const Json during = call("getDesktopSyncStatus");
    EXPECT_EQ(during["syncing"], true);
    // The release must come before get(), which would otherwise wait for a sync that cannot
    // finish.
    github_.release_requests();
    EXPECT_EQ(answer.get_future().get()["status"], "synced");
    EXPECT_EQ(call("getDesktopSyncStatus")["syncing"], false);
    EXPECT_FALSE(call("getDesktopSyncStatus").contains("progress"));
}

TEST_F(BackgroundOperations, SyncNowFailsWithTheSyncsSentence) {
    call("saveDesktopGithubSettings", Json{{"repositories", "octo/widgets"}, {"token", "ghp_secret"}});
    github_.add_fault(quorvane::testing::FakeGithubFault("/repos/", "", 500, {}, R"({"message":"Server Error"})", -1));
    const std::string sentence = refusal("syncDesktopNow", Json::object());
    EXPECT_NE(sentence.find("status 500"), std::string::npos) << sentence;
    // The status keeps the same sentence that the caller was given, so both places show one
    // wording.
    EXPECT_EQ(call("getDesktopSyncStatus")["lastFailure"]["error"], sentence);
}

}  // namespace
}  // namespace quorvane::background
