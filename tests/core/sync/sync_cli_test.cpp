#include <gtest/gtest.h>

#include "tests/fakes/fake_github.hpp"
#include "tests/support/cli_runner.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::sync {
namespace {

TEST(SyncCli, PrintsTheResultStatusAndProgressOrOneErrorSentence) {
    testing::TempDir home;
    auto nothing = testing::run_cli(home, "sync");
    EXPECT_EQ(nothing.exit_code, 0);
    EXPECT_EQ(nothing.output, "no-credentials\n");

    auto wrong = testing::run_cli(home, "sync --query");
    EXPECT_EQ(wrong.exit_code, 1);
    EXPECT_EQ(wrong.output, "Unknown sync option \"--query\"; use sync [--query Q] [--force].\n");

    auto fixtures = testing::GithubFixtures::load(QUORVANE_FIXTURES_DIR "/github");
    testing::FakeGithub fake;
    fake.set_user(fixtures.user);
    fake.put_pull_request("octo/widgets", testing::make_fake_pull_request(fixtures, "octo/widgets", 1, "open",
                                                                          "2026-12-01T00:00:00Z", "2026-12-10T00:00:00Z"));
    const std::string cli = "--github-api-base " + fake.base_url() + " ";
    ASSERT_EQ(testing::run_cli(home, cli + "call saveDesktopGithubSettings "
                                           "'{\"repositories\":\"octo/widgets\",\"token\":\"ghp_secret\"}'")
                  .exit_code,
              0);
    auto synced = testing::run_cli(home, cli + "sync");
    EXPECT_EQ(synced.exit_code, 0) << synced.output;
    EXPECT_NE(synced.output.find("listing pull requests\n"), std::string::npos) << synced.output;
    EXPECT_NE(synced.output.find("ingested 1 of 1\n"), std::string::npos) << synced.output;
    EXPECT_NE(synced.output.find("synced\n"), std::string::npos) << synced.output;
    // A new start remembers the stored success; the operation gives the same answer.
    EXPECT_EQ(testing::run_cli(home, cli + "call syncDesktopGithubData '{}'").output,
              "{\n  \"status\": \"already-fresh\"\n}\n");
    EXPECT_NE(testing::run_cli(home, "call getDesktopSyncStatus").output.find("\"lastSyncedAt\""), std::string::npos);
}

}  // namespace
}  // namespace quorvane::sync
