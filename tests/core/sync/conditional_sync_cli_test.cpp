/*
 * Covers the reuse of GitHub answers at two levels. One test drives the command line against a
 * fake GitHub and checks that a second sync sends conditional requests, gets 304 for the
 * repository paths and leaves the stored pull requests and reviews as they were. The other works
 * on the response cache directly and checks its size limit, its eviction order, and that its keys
 * are not stored as plain text.
 */
#include <gtest/gtest.h>

#include "core/github/stored_response_cache.hpp"
#include "core/store/database.hpp"
#include "tests/fakes/fake_github.hpp"
#include "tests/support/cli_runner.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::sync {
namespace {

// Dumps every column in rowid order, so two equal texts mean that the table's contents did not
// change between them.
std::string table_text(store::Database& database, const std::string& table) {
    std::string text;
    for (const auto& row : database.select("select * from " + table + " order by rowid")) text += row.dump() + "\n";
    return text;
}

// Each call is a new process: what one learned from GitHub must reach the next.
TEST(ConditionalSyncCli, AnUnchangedSyncFromAFreshProcessCostsOnly304sAndWritesNothing) {
    testing::TempDir home;
    auto fixtures = testing::GithubFixtures::load(QUORVANE_FIXTURES_DIR "/github");
    testing::FakeGithub fake;
    fake.set_user(fixtures.user);
    for (int number : {1, 2})
        fake.put_pull_request("octo/widgets",
                              testing::make_fake_pull_request(fixtures, "octo/widgets", number, "open",
                                                              "2026-12-01T00:00:00Z", "2026-12-10T00:00:00Z"));
    const std::string cli = "--github-api-base " + fake.base_url() + " ";
    const std::string save =
        cli + "call saveDesktopGithubSettings '{\"repositories\":\"octo/widgets\",\"token\":\"ghp_secret\"}'";
    ASSERT_EQ(testing::run_cli(home, save).exit_code, 0);
    ASSERT_EQ(testing::run_cli(home, cli + "call syncDesktopGithubData '{\"force\":true}'").exit_code, 0);

    // Opened after the first sync, so the file and its tables already exist. The test keeps
    // reading through this handle while later processes write to the same file.
    auto database = store::Database::open(home.path() / ".config" / "app.quorvane.desktop" / "vellicor.sqlite");
    const std::string pulls_before = table_text(*database, "pull_requests");
    const std::string reviews_before = table_text(*database, "review_events");
    // Without stored answers the second sync would have no etag to send.
    EXPECT_GT(database->select("select count(*) as n from github_response_cache")[0]["n"].get<long long>(), 0);

    // Drops the requests of the first sync, which began with nothing stored, so that the loop
    // below judges just the second.
    fake.clear_requests();
    auto again = testing::run_cli(home, cli + "call syncDesktopGithubData '{\"force\":true}'");
    ASSERT_EQ(again.exit_code, 0) << again.output;
    std::size_t listings = 0;
    for (const auto& request : fake.requests()) {
        // Searching backwards from position 0 makes this a prefix test. Requests outside /repos/
        // are not held to the 304 rule.
        if (request.path.rfind("/repos/", 0) != 0) continue;
        ++listings;
        EXPECT_FALSE(request.if_none_match.empty()) << request.path << "?" << request.query;
        EXPECT_EQ(request.status, 304) << request.path << "?" << request.query;
    }
    EXPECT_GT(listings, 0u);
    EXPECT_EQ(table_text(*database, "pull_requests"), pulls_before);
    EXPECT_EQ(table_text(*database, "review_events"), reviews_before);

    // New settings may mean another account or host: the answers go.
    ASSERT_EQ(testing::run_cli(home, save).exit_code, 0);
    // The settings saved are the same as the first time, so the save itself empties the cache,
    // whether or not a value differs.
    EXPECT_EQ(database->select("select count(*) as n from github_response_cache")[0]["n"], 0);
}

TEST(StoredResponseCache, KeepsWithinItsBudgetNewestFirstAndStoresNoKeyInTheClear) {
    testing::TempDir dir;
    auto database = store::Database::open(dir.path() / "cache.sqlite");
    database->execute(
        "create table github_response_cache (cache_key text primary key, etag text not null, body text not null, "
        "link text not null, bytes integer not null, stored_order integer not null)");
    github::StoredResponseCache cache([&]() -> store::Database& { return *database; }, 1000);
    // Etag and body come to 6 + 394 = 400 characters, so two entries (800) fit the budget of 1000
    // and three (1200) do not.
    auto entry = [](char fill) { return github::ResponseCache::Entry{"\"etag\"", std::string(394, fill), ""}; };
    cache.save("token-a GET https://x/1", entry('a'));
    cache.save("token-a GET https://x/2", entry('b'));
    cache.save("token-a GET https://x/3", entry('c'));  // the first goes
    EXPECT_FALSE(cache.load("token-a GET https://x/1"));
    EXPECT_EQ(cache.load("token-a GET https://x/3")->body, std::string(394, 'c'));
    EXPECT_LE(database->select("select sum(bytes) as n from github_response_cache")[0]["n"].get<long long>(), 1000);
    // The keys passed in all contain x/, so no match means that none was stored as given.
    EXPECT_TRUE(database->select("select 1 from github_response_cache where cache_key like '%x/%'").empty());

    // Stored again, an answer is the newest.
    cache.save("token-a GET https://x/2", entry('d'));
    // Entries 2 and 3 are left at this point. The second save made 2 newer than 3, so 4 pushes out
    // 3; had 2 kept its old place, it would have gone instead.
    cache.save("token-a GET https://x/4", entry('e'));
    EXPECT_FALSE(cache.load("token-a GET https://x/3"));
    EXPECT_EQ(cache.load("token-a GET https://x/2")->body, std::string(394, 'd'));

    cache.clear();
    EXPECT_FALSE(cache.load("token-a GET https://x/2"));
}

}  // namespace
}  // namespace quorvane::sync
