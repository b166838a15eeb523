/*
 * Drives a real operation table against a fake GitHub and checks how the sync status changes as
 * runs succeed, fail and fail again. The fixture gives service and fake one manual clock's time
 * base and one temp directory, so expected timestamps can be read from the clock instead of
 * guessed. The test is a single story whose order matters: every step builds on the status the
 * previous run left. A later failure replaces the error text and failure time but keeps the start
 * of the failing streak and the last success.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/service/operations.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"
#include "tests/fakes/fake_github.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::service {
namespace {

using quorvane::testing::FakeGithub;
using quorvane::testing::FakeGithubFault;

// getDesktopSyncStatus as the page reads it, after runs against a fake GitHub
// that answers, then fails, then cannot be reached at all.
class SyncStatusOperation : public ::testing::Test {
protected:
    SyncStatusOperation() {
        auto fixtures = quorvane::testing::GithubFixtures::load(QUORVANE_FIXTURES_DIR "/github");
        github_->set_user(fixtures.user);
        github_->put_pull_request(
            "octo/widgets", quorvane::testing::make_fake_pull_request(fixtures, "octo/widgets", 1, "open",
                                                                      "2026-03-01T00:00:00Z", "2026-03-09T00:00:00Z"));
        options_.github_api_base = github_->base_url();
        start();
    }

    // A start of the service on the same directories.
    void start() {
        // The table is built from the context, so it has to go before the context it refers to is
        // replaced. The member order gives the same sequence at destruction.
        table_.reset();
        context_ = std::make_unique<ServiceContext>(platform::AppPaths::under_root(temp_.path()), clock_,
                                                    std::make_shared<ManualSleeper>(*clock_), options_);
        table_ = std::make_unique<OperationTable>(make_operation_table(*context_));
    }
    Json call(const std::string& name, const Json& arguments = Json::object()) { return table_->call(name, arguments); }
    // Returns the message the caller sees, so the test can demand that the status repeats it word
    // for word. A sync that succeeds by mistake is reported without ending the test.
    std::string failed_sync() {
        try {
            call("syncDesktopGithubData", Json{{"force", true}});
        } catch (const Error& error) {
            return error.what();
        }
        ADD_FAILURE() << "the sync did not fail";
        return "";
    }
    std::string now() const { return format_iso_time(clock_->now()); }

    quorvane::testing::TempDir temp_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(*parse_iso_time("2026-03-10T12:00:00.000Z"));
    std::unique_ptr<FakeGithub> github_ = std::make_unique<FakeGithub>();
    ServiceOptions options_;
    std::unique_ptr<ServiceContext> context_;
    std::unique_ptr<OperationTable> table_;
};

TEST_F(SyncStatusOperation, ReportsTheFailuresSinceTheLastSuccessWithTheirSentence) {
    EXPECT_EQ(call("getDesktopSyncStatus"), Json({{"syncing", false}}));
    call("saveDesktopGithubSettings", Json{{"repositories", "octo/widgets"}, {"token", "ghp_secret"}});
    ASSERT_EQ(call("syncDesktopGithubData"), Json::parse(R"({"status":"synced","unreadablePullRequests":0})"));
    const std::string synced_at = now();
    EXPECT_EQ(call("getDesktopSyncStatus"),
              Json({{"lastSyncedAt", synced_at}, {"unreadablePullRequests", 0}, {"syncing", false}}));

    clock_->advance(std::chrono::minutes(1));
    github_->add_fault(FakeGithubFault("/repos/", "", 500, {}, R"({"message":"Server Error"})", -1));
    const std::string server_error = failed_sync();
    EXPECT_NE(server_error.find("status 500"), std::string::npos) << server_error;
    const std::string first_failure = now();
    EXPECT_EQ(
        call("getDesktopSyncStatus"),
        Json({{"lastSyncedAt", synced_at},
              {"unreadablePullRequests", 0},
              {"lastFailure", {{"failedAt", first_failure}, {"failingSince", first_failure}, {"error", server_error}}},
              {"syncing", false}}));

    clock_->advance(std::chrono::minutes(5));
    // Destroying the fake leaves options_ with an address where the fake no longer answers. The
    // five minutes just added make failedAt differ from failingSince, which must stay at the first
    // failure.
    github_.reset();
    const std::string unreachable = failed_sync();
    EXPECT_NE(unreachable.find("could not be reached"), std::string::npos) << unreachable;
    const Json failing =
        Json({{"lastSyncedAt", synced_at},
              {"unreadablePullRequests", 0},
              {"lastFailure", {{"failedAt", now()}, {"failingSince", first_failure}, {"error", unreachable}}},
              {"syncing", false}});
    EXPECT_EQ(call("getDesktopSyncStatus"), failing);

    // The runs are booked: the next start reports the same.
    start();
    EXPECT_EQ(call("getDesktopSyncStatus"), failing);
}

}  // namespace
}  // namespace quorvane::service
