/*
 * Checks the GitHub client from query rewriting up to whole syncs, mostly by driving it over HTTP
 * against a scripted fake server and comparing both the returned snapshots and the logged
 * requests. A fixture owns that server, a manual clock, a sleeper built on the clock and a
 * response cache. A typical client test first stores pull requests, search items or faults in the
 * server, then builds a client and lists. Waiting is simulated, so pacing can be asserted in exact
 * milliseconds. Two ways of listing are covered: by repository, with details read ten to a
 * request, and by search, with eight.
 */
#include "core/github/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "core/github/bounded_map.hpp"
#include "core/util/time.hpp"
#include "tests/fakes/fake_github.hpp"

namespace quorvane::github {
namespace {

using testing::FakeGithub;
using testing::FakeGithubRequest;

// Names come back in iteration order. The lists expected below are not alphabetical, so comparing
// against them also pins the order in which a snapshot's members were inserted.
std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> names;
    for (auto it = object.begin(); it != object.end(); ++it) names.push_back(it.key());
    return names;
}

// "Now" in these tests; times are given as days before it.
const TimePoint kNow = *parse_iso_time("2026-03-01T00:00:00Z");
// Fractions of a day work: 0.5 gives 2026-02-28T12:00:00Z. The product is cut to whole
// milliseconds before it is subtracted.
std::string days_ago(double days) {
    return format_iso_time(kNow - Milliseconds(static_cast<long long>(days * 24 * 3600 * 1000)));
}

bool is_graphql(const FakeGithubRequest& r) {
    return r.path == "/graphql";
}
// GitHub does not charge an authenticated conditional request answered 304 to the primary rate
// limit, so this separates requests that cost quota from those that only revalidate a cached page.
bool is_counted(const FakeGithubRequest& r) {
    return r.status != 304;
}

// Gives each test its own server, clock and cache, so requests and simulated time never carry over
// from one test to the next.
class ClientTest : public ::testing::Test {
protected:
    // The clock starts at kNow, the same instant days_ago counts back from. Without that, the
    // client's 30-day window for closed pull requests would not line up with the ages the tests
    // set.
    ClientTest()
        : fixtures_(testing::GithubFixtures::load(QUORVANE_FIXTURES_DIR "/github")),
          clock_(kNow),
          sleeper_(clock_),
          cache_(std::make_shared<ResponseCache>()) {
        fake_.set_user(fixtures_.user);
    }

    // Uses the real curl client pointed at the fake's base URL, so requests pass through actual
    // HTTP. Clients made within one test share cache_ and the clock: a second client can find
    // pages the first one stored, and time already spent is not reset.
    std::unique_ptr<GithubClient> client(std::vector<std::string> repositories) {
        GithubClientOptions options;
        options.token = "ghp_secret";
        options.repositories = std::move(repositories);
        options.testing_api_base = fake_.base_url();
        return GithubClient::create(options, std::make_shared<platform::CurlHttpClient>(), clock_, sleeper_, cache_);
    }

    // Open pull requests created one hour apart, oldest first, updated a day ago.
    void add_open(const std::string& repository, int first, int count) {
        // A higher number means a younger pull request: number 1 was created 99.96 days ago,
        // number 24 exactly 99. Ordering by creation, oldest first, is therefore the same as
        // ordering by number, which the index checks rely on.
        for (int number = first; number < first + count; ++number)
            fake_.put_pull_request(repository,
                                   testing::make_fake_pull_request(fixtures_, repository, number, "open",
                                                                   days_ago(100 - number / 24.0), days_ago(1)));
    }

    // Creation is fixed at 200 days ago, so only the update time decides whether and where a
    // closed pull request appears in the listing.
    void add_closed(const std::string& repository, int number, double updated_days_ago) {
        fake_.put_pull_request(repository, testing::make_fake_pull_request(fixtures_, repository, number, "closed",
                                                                           days_ago(200), days_ago(updated_days_ago)));
    }

    // Simulated time since the fixture was built. It grows when the client waits through sleeper_,
    // not with the real running time of the test.
    Milliseconds elapsed() const { return std::chrono::duration_cast<Milliseconds>(clock_.now() - kNow); }

    // Members are initialized in the order declared here. clock_ has to stay above sleeper_, which
    // is constructed from it.
    testing::GithubFixtures fixtures_;
    FakeGithub fake_;
    ManualClock clock_;
    ManualSleeper sleeper_;
    std::shared_ptr<ResponseCache> cache_;
};

// Covers the two additions made to a query: is:pr when no pull request qualifier is present, and
// the configured repositories when the query names no scope of its own.
TEST(SearchQuery, RewritesToPullRequestsInTheConfiguredRepositories) {
    const std::vector<std::string> two{"octo/widgets", "octo/gadgets"};
    const std::vector<std::string> one{"octo/widgets"};
    struct Case {
        const char* query;
        std::vector<std::string> repositories;
        const char* expected;
    };
    // Qualifiers match regardless of case and only as whole terms. "this:issues" is not taken for
    // an issue query although it contains "is:issue", and "user-review-requested:" is not a scope,
    // so repositories are still added. "org:" and "Repo:" are scopes and suppress them. Outer
    // blanks are trimmed, a single repository gets no parentheses, and an empty list adds nothing.
    const Case cases[] = {
        {"is:open user-review-requested:@me", two,
         "is:open user-review-requested:@me is:pr (repo:octo/widgets OR repo:octo/gadgets)"},
        {"is:open user-review-requested:@me", one, "is:open user-review-requested:@me is:pr repo:octo/widgets"},
        {"  is:pr is:open ", one, "is:pr is:open repo:octo/widgets"},
        {"IS:Pull-Request label:bug", one, "IS:Pull-Request label:bug repo:octo/widgets"},
        {"org:octo is:open", two, "org:octo is:open is:pr"},
        {"Repo:other/thing", two, "Repo:other/thing is:pr"},
        {"this:issues review:none", one, "this:issues review:none is:pr repo:octo/widgets"},
        {"draft:false", {}, "draft:false is:pr"},
    };
    for (const auto& c : cases) EXPECT_EQ(rewrite_search_query(c.query, c.repositories), c.expected) << c.query;
    // An issue qualifier is refused in any case and also inside parentheses.
    for (const char* issue : {"is:issue", "label:x TYPE:Issue", "(is:issue)"}) {
        try {
            // The message is compared as well as the type, which is why this is a try block.
            // Reaching the next line means nothing was thrown, and ADD_FAILURE lets the remaining
            // queries still run.
            rewrite_search_query(issue, one);
            ADD_FAILURE() << issue;
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(),
                         "Reviewer inbox search currently supports pull request queries only. Use is:pr or type:pr.");
        }
    }
}

TEST(BoundedMap, KeepsInputOrderLimitsConcurrencyAndStopsAtTheFirstFailure) {
    std::vector<int> items{5, 1, 4, 2, 3, 0, 6, 7};
    std::atomic<int> running{0}, peak{0};
    // The callback counts itself in and out, and peak keeps the highest number seen running at
    // once.
    auto doubled = bounded_map(items, 3, [&](int value) {
        int now = ++running;
        int seen = peak.load();
        // Raises peak to now unless another thread has already stored more. A failed exchange
        // reloads seen: with now 3 and seen 1, if another thread stores 2 first, seen becomes 2
        // and the loop tries again; had it stored 3, the loop would end.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        // Uneven delays make items finish out of order: 5 sleeps 15 ms while 1 sleeps 3 ms.
        // Results collected in order of completion would fail the comparison below.
        std::this_thread::sleep_for(std::chrono::milliseconds(value * 3));
        --running;
        return value * 2;
    });
    EXPECT_EQ(doubled, (std::vector<int>{10, 2, 8, 4, 6, 0, 12, 14}));
    // Only an upper bound is checked, since the scheduler need not ever have three callbacks
    // running together.
    EXPECT_LE(peak.load(), 3);

    std::vector<int> started;
    std::mutex mutex;
    // With a limit of 1 the start order equals the input order, so the items started can be
    // compared exactly. The throw at 4 must reach the caller as Error, and 2, next in line, must
    // never start.
    EXPECT_THROW(bounded_map(items, 1,
                             [&](int value) {
                                 {
                                     std::lock_guard lock(mutex);
                                     started.push_back(value);
                                 }
                                 if (value == 4) throw Error("boom");
                                 return value;
                             }),
                 Error);
    EXPECT_EQ(started, (std::vector<int>{5, 1, 4}));
}

TEST_F(ClientTest, RepositoryModeListsTheOldestOpenAndRecentlyClosed) {
    // More than the listing returns: 250 open against 200 kept, and below 25 recent closed against
    // 20 kept.
    add_open("octo/widgets", 1, 250);
    // Ages run from 1 day for number 1000 to 13 days for 1024. Newest update first with 20 kept
    // ends at 1019, updated 10.5 days ago.
    for (int i = 0; i < 25; ++i) add_closed("octo/widgets", 1000 + i, 1 + i * 0.5);  // all within 30 days
    add_closed("octo/widgets", 2000, 31);

    // "broken" and "/x" are not of the form owner/name. They must be passed over without an error
    // and without adding snapshots.
    auto snapshots = client({"octo/widgets", "broken", "/x"})->list_pull_requests({});
    ASSERT_EQ(snapshots.size(), 220u);
    EXPECT_EQ(snapshots[0]["pull_request"]["number"], 1);
    EXPECT_EQ(snapshots[199]["pull_request"]["number"], 200);
    EXPECT_EQ(snapshots[200]["pull_request"]["number"], 1000);  // most recently updated closed first
    EXPECT_EQ(snapshots[219]["pull_request"]["number"], 1019);
    for (const auto& snapshot : snapshots) EXPECT_NE(snapshot["pull_request"]["number"], 2000);

    const Json& full = snapshots[0];
    EXPECT_EQ(keys(full), (std::vector<std::string>{"repository", "pull_request", "reviews", "review_requests",
                                                    "review_threads", "issue_comments", "commits",
                                                    "status_check_rollup", "review_decision", "check_runs"}));
    EXPECT_EQ(full["repository"]["full_name"], "octo/widgets");
    EXPECT_EQ(full["pull_request"]["merged"], false);
    EXPECT_EQ(full["pull_request"]["additions"], 100);               // from the detail's size; the list item lacks it
    EXPECT_EQ(full["pull_request"]["author_association"], "OWNER");  // the listed item, kept whole
    // The review is present but its text is left out of the snapshot.
    EXPECT_FALSE(full["reviews"][0].contains("body"));
}

// Brackets the 30-day limit with 29.9 and 30.1 days. Number 3 is added last but was updated most
// recently, so it must come first.
TEST_F(ClientTest, ClosedListingStopsAtTheCutOff) {
    add_closed("octo/widgets", 1, 29.9);
    add_closed("octo/widgets", 2, 30.1);
    add_closed("octo/widgets", 3, 2);
    auto snapshots = client({"octo/widgets"})->list_pull_requests({});
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(snapshots[0]["pull_request"]["number"], 3);
    EXPECT_EQ(snapshots[1]["pull_request"]["number"], 1);
}

TEST_F(ClientTest, PullRequestListedOpenAndClosedYieldsOneSnapshotFromTheLaterItem) {
    add_open("octo/widgets", 1, 2);
    // Pull request 2 changes state between the two listings: the server holds it as open, while
    // the closed page reports it merged half a day ago.
    Json closed_copy = fixtures_.pull_item;
    closed_copy["number"] = 2;
    closed_copy["state"] = "closed";
    closed_copy["updated_at"] = days_ago(0.5);
    closed_copy["merged_at"] = days_ago(0.5);
    // The query text at the end confines the fault to the closed listing, so the open one is still
    // served from the stored pull requests.
    fake_.add_fault({"/repos/octo/widgets/pulls",
                     "",
                     200,
                     {},
                     Json::array({closed_copy}).dump(),
                     1,
                     Milliseconds(0),
                     "state=closed"});
    auto snapshots = client({"octo/widgets"})->list_pull_requests({});
    ASSERT_EQ(snapshots.size(), 2u);
    // The closed item replaces the open one instead of adding a third snapshot, and a set
    // merged_at is reported as merged.
    EXPECT_EQ(snapshots[1]["pull_request"]["state"], "closed");
    EXPECT_EQ(snapshots[1]["pull_request"]["merged"], true);
}

TEST_F(ClientTest, ListingItemsThatAreNoObjectsAreSkipped) {
    Json open_item = fixtures_.pull_item;
    open_item["number"] = 5;
    open_item["updated_at"] = days_ago(1);
    // Both pages contain a string, an array, a null and a number, and only the open one also holds
    // a usable item. Number 5 exists in that page alone and was never stored in the server, so its
    // snapshot has to rest on the listed item.
    for (const char* state : {"state=open", "state=closed"}) {
        Json page = Json::array({"text", Json::array({1, 2}), nullptr, 7});
        if (std::string(state) == "state=open") page.push_back(open_item);
        fake_.add_fault({"/repos/octo/widgets/pulls", "", 200, {}, page.dump(), 1, Milliseconds(0), state});
    }
    auto snapshots = client({"octo/widgets"})->list_pull_requests({});
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0]["pull_request"]["number"], 5);
}

TEST_F(ClientTest, KnownVersionsSkipUnchangedPullRequestsAndConditionalPagesCostNothing) {
    add_open("octo/widgets", 1, 3);
    // Keys are "owner/name#number" and values the update time last seen. A pull request is read
    // again only when its listed time is later than the known one.
    KnownVersions known{{"octo/widgets#1", days_ago(1)},                // equal: unchanged
                        {"octo/widgets#2", days_ago(1 + 1.0 / 86400)},  // one second older: changed
                        {"octo/widgets#3", days_ago(0.5)}};             // newer: unchanged
    auto github = client({"octo/widgets"});
    auto snapshots = github->list_pull_requests({.known_versions = known});
    ASSERT_EQ(snapshots.size(), 3u);
    EXPECT_EQ(keys(snapshots[0]), (std::vector<std::string>{"repository", "pull_request", "unchanged"}));
    EXPECT_EQ(snapshots[0]["pull_request"]["merged"], false);
    EXPECT_FALSE(snapshots[1].contains("unchanged"));
    EXPECT_TRUE(snapshots[2]["unchanged"]);
    // Only number 2 needed details, so one GraphQL request suffices.
    EXPECT_EQ(fake_.count(is_graphql), 1u);

    // The next sync of the same listing is answered 304 throughout.
    fake_.clear_requests();
    // Marks number 2 as current too. The same client is kept, and clearing the request log leaves
    // its cached pages in place, which is what makes the 304 answers possible.
    known["octo/widgets#2"] = days_ago(1);
    snapshots = github->list_pull_requests({.known_versions = known});
    EXPECT_EQ(snapshots.size(), 3u);
    EXPECT_EQ(fake_.requests().size(), 2u);  // the open and the closed listing
    EXPECT_EQ(fake_.count(is_counted), 0u);
}

// One repository's 404 fails the whole call, even though the other could be listed. The caller
// gets the error with its status rather than a partial result that looks complete.
TEST_F(ClientTest, FailedListingFailsEverything) {
    add_open("octo/widgets", 1, 3);
    fake_.add_fault({"/repos/octo/gadgets/pulls", "", 404, {}, R"({"message":"Not Found"})", -1});
    try {
        client({"octo/widgets", "octo/gadgets"})->list_pull_requests({});
        FAIL() << "expected a failure";
    } catch (const GithubError& error) {
        EXPECT_EQ(error.status(), 404);
    }
}

TEST_F(ClientTest, SearchBatchesChangedResultsEightToARequest) {
    add_open("octo/widgets", 1, 20);
    Json items = Json::array();
    // Results are set from 20 down to 1, so the checks below show that snapshots keep the search
    // order and are not sorted by number.
    for (int number = 20; number >= 1; --number)
        items.push_back(
            testing::make_fake_search_item(fixtures_, fake_.base_url(), "octo/widgets", number, days_ago(1)));
    fake_.set_search_items(items);

    auto snapshots = client({"octo/widgets"})->list_pull_requests({.search_query = "  is:open  "});
    ASSERT_EQ(snapshots.size(), 20u);
    EXPECT_EQ(snapshots[0]["pull_request"]["number"], 20);
    EXPECT_EQ(snapshots[19]["pull_request"]["number"], 1);
    EXPECT_FALSE(snapshots[0]["reviews"][0].contains("body"));
    // Twenty results at eight to a request make batches of 8, 8 and 4.
    EXPECT_EQ(fake_.count(is_graphql), 3u);
    auto log = fake_.requests();
    ASSERT_EQ(log[0].path, "/search/issues");
    // The blanks around the query are gone, and the type and repository were added before sending.
    EXPECT_EQ(log[0].params["q"], "is:open is:pr repo:octo/widgets");
    EXPECT_EQ(log[0].params["per_page"], "20");
    EXPECT_EQ(log[0].params["advanced_search"], "true");
    EXPECT_EQ(fake_.requests().size(), 4u);
}

TEST_F(ClientTest, SearchKeepsConfiguredRepositoriesUnderTheirConfiguredSpelling) {
    add_open("octo/widgets", 1, 3);
    // Five results leave two snapshots. "Octo/Widgets" matches despite its case, the item built
    // with a trailing false is dropped although number 2 is stored, "someone/else" is not
    // configured, and the two spellings of number 3 merge into one.
    Json items = Json::array();
    items.push_back(testing::make_fake_search_item(fixtures_, fake_.base_url(), "Octo/Widgets", 1, days_ago(1)));
    items.push_back(testing::make_fake_search_item(fixtures_, fake_.base_url(), "octo/widgets", 2, days_ago(1), false));
    items.push_back(testing::make_fake_search_item(fixtures_, fake_.base_url(), "someone/else", 3, days_ago(1)));
    items.push_back(testing::make_fake_search_item(fixtures_, fake_.base_url(), "OCTO/WIDGETS", 3, days_ago(1)));
    items.push_back(testing::make_fake_search_item(fixtures_, fake_.base_url(), "octo/widgets", 3, days_ago(1)));
    fake_.set_search_items(items);

    KnownVersions known{{"octo/widgets#3", days_ago(1)}};
    auto snapshots = client({"octo/widgets"})->list_pull_requests({.search_query = "is:open", .known_versions = known});
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(snapshots[0]["repository"]["full_name"], "octo/widgets");
    EXPECT_EQ(snapshots[0]["pull_request"]["number"], 1);
    // Stored under the configured name, so the known version is found.
    EXPECT_EQ(snapshots[1], (Json{{"repository",
                                   {{"full_name", "octo/widgets"},
                                    {"html_url", "https://github.com/octo/widgets"},
                                    {"owner", {{"login", "octo"}}}}},
                                  {"pull_request", {{"number", 3}, {"updated_at", days_ago(1)}}},
                                  {"unchanged", true}}));
    EXPECT_EQ(fake_.count(is_graphql), 1u);
}

TEST_F(ClientTest, BatchAliasErrorSendsOnlyThatPullRequestToTheFallback) {
    add_open("octo/widgets", 1, 6);
    // Number 4 stays readable over REST while GraphQL reports an error for it. Six results fit in
    // one batch, so a single request carries both the good answers and the failed one.
    fake_.hide_from_graphql("octo/widgets", 4);
    Json items = Json::array();
    for (int number = 1; number <= 6; ++number)
        items.push_back(
            testing::make_fake_search_item(fixtures_, fake_.base_url(), "octo/widgets", number, days_ago(1)));
    fake_.set_search_items(items);

    auto snapshots = client({"octo/widgets"})->list_pull_requests({.search_query = "is:open"});
    ASSERT_EQ(snapshots.size(), 6u);
    EXPECT_EQ(snapshots[3]["pull_request"]["number"], 4);
    // The fallback snapshot keeps its place in the search order but holds fewer members than a
    // batched one, so readers of snapshots cannot count on those being present.
    EXPECT_EQ(keys(snapshots[3]), (std::vector<std::string>{"repository", "pull_request", "reviews"}));
    auto log = fake_.requests();
    EXPECT_EQ(fake_.count([](const FakeGithubRequest& r) { return r.operation == "BatchedFacts"; }), 1u);
    EXPECT_EQ(fake_.count([](const FakeGithubRequest& r) { return r.operation == "ReviewThreads"; }), 1u);
    EXPECT_EQ(fake_.count([](const FakeGithubRequest& r) { return r.path == "/repos/octo/widgets/pulls/4"; }), 1u);
}

TEST_F(ClientTest, FailedBatchFallsBackToSinglePullRequests) {
    add_open("octo/widgets", 1, 2);
    // Refuses the batch query alone; other GraphQL operations still get through, which the single
    // reads need.
    fake_.add_fault({"/graphql", "BatchedFacts", 422, {}, R"({"message":"Unprocessable"})", -1});
    Json items = Json::array();
    for (int number = 1; number <= 2; ++number)
        items.push_back(
            testing::make_fake_search_item(fixtures_, fake_.base_url(), "octo/widgets", number, days_ago(1)));
    items.push_back(testing::make_fake_search_item(fixtures_, fake_.base_url(), "octo/widgets", 77, days_ago(1)));
    fake_.set_search_items(items);

    auto snapshots = client({"octo/widgets"})->list_pull_requests({.search_query = "is:open"});
    ASSERT_EQ(snapshots.size(), 2u);  // #77 does not exist: 404, no snapshot
    EXPECT_EQ(snapshots[1]["pull_request"]["number"], 2);
    // One per result, including number 77: its threads are requested even though it ends without a
    // snapshot.
    EXPECT_EQ(fake_.count([](const FakeGithubRequest& r) { return r.operation == "ReviewThreads"; }), 3u);
}

// The query is rejected while being rewritten, so no quota is spent on it.
TEST_F(ClientTest, IssueQueryFailsBeforeAnyRequest) {
    EXPECT_THROW(client({"octo/widgets"})->list_pull_requests({.search_query = "is:issue is:open"}), Error);
    EXPECT_EQ(fake_.requests().size(), 0u);
}

TEST_F(ClientTest, SingleLookupsOnlyForConfiguredRepositories) {
    add_open("octo/widgets", 1, 1);
    fake_.update_pull_request("octo/widgets", 1, [](testing::FakePullRequest& pull) {
        pull.files = Json::array({{{"filename", "a.txt"}, {"status", "added"}, {"additions", 1}, {"deletions", 0}}});
    });
    auto github = client({"octo/widgets"});
    EXPECT_EQ(github->get_viewer_login(), "octocat");
    // Unlike search results, a direct lookup compares the repository name exactly, so a different
    // case counts as not configured. Such lookups return empty instead of throwing.
    EXPECT_FALSE(github->get_pull_request({"Octo/Widgets", 1}));
    EXPECT_FALSE(github->list_pull_request_changed_files({"other/repo", 1}));
    // The one request is the login query; both refused lookups ended without touching the network.
    EXPECT_EQ(fake_.requests().size(), 1u);

    auto snapshot = github->get_pull_request({"octo/widgets", 1});
    ASSERT_TRUE(snapshot);
    EXPECT_EQ((*snapshot)["pull_request"]["number"], 1);
    auto files = github->list_pull_request_changed_files({"octo/widgets", 1});
    ASSERT_TRUE(files);
    // GitHub's "filename" is handed on as "path".
    EXPECT_EQ((*files)[0]["path"], "a.txt");
}

TEST_F(ClientTest, AddressesAreOnlyTheSettingsOnesOrALoopbackFake) {
    GithubClientOptions options;
    options.token = "t";
    // A test address outside the local machine is refused, so the override cannot send the token
    // elsewhere.
    options.testing_api_base = "http://example.com";
    auto http = std::make_shared<platform::CurlHttpClient>();
    EXPECT_THROW(GithubClient::create(options, http, clock_, sleeper_), Error);
    // Cleared so that the cases below exercise api_base_url alone; an empty test address counts as
    // not set.
    options.testing_api_base.clear();
    options.api_base_url = "http://ghe.example.com/api/v3";
    EXPECT_THROW(GithubClient::create(options, http, clock_, sleeper_), Error);
    options.api_base_url = "https://ghe.example.com/api/v3";
    // The GraphQL address is derived from the REST one: the ending /api/v3 becomes /api/graphql.
    EXPECT_EQ(GithubClient::create(options, http, clock_, sleeper_)->transport().config().graphql_url,
              "https://ghe.example.com/api/graphql");
    // With neither address set, the public API is used.
    options.api_base_url.reset();
    EXPECT_EQ(GithubClient::create(options, http, clock_, sleeper_)->transport().config().api_base_url,
              "https://api.github.com");
}

// Sync-sized figures, on the fake clock; printed for the record and checked
// for the request counts the design promises.
TEST_F(ClientTest, SyncSizedListingCosts) {
    const std::vector<std::string> repositories{"octo/r1", "octo/r2", "octo/r3", "octo/r4"};
    KnownVersions known;
    for (const auto& repository : repositories) {
        add_open(repository, 1, 200);
        // Uses the same update time as add_open, so every pull request starts out unchanged.
        for (int number = 1; number <= 200; ++number) known[repository + "#" + std::to_string(number)] = days_ago(1);
    }
    auto github = client(repositories);

    auto snapshots = github->list_pull_requests({.known_versions = known});
    EXPECT_EQ(snapshots.size(), 800u);
    size_t first_requests = fake_.requests().size();
    EXPECT_EQ(first_requests, 12u);  // per repository: two open pages and one closed page
    EXPECT_EQ(fake_.count(is_graphql), 0u);
    std::printf("[figures] unchanged 4x200, first sync: %zu requests (%zu counted), %lld ms simulated\n",
                first_requests, fake_.count(is_counted), static_cast<long long>(elapsed().count()));

    fake_.clear_requests();
    auto start = clock_.now();
    github->list_pull_requests({.known_versions = known});
    EXPECT_EQ(fake_.count(is_counted), 0u);
    std::printf("[figures] unchanged 4x200, next sync: %zu requests (%zu counted), %lld ms simulated\n",
                fake_.requests().size(), fake_.count(is_counted),
                static_cast<long long>(std::chrono::duration_cast<Milliseconds>(clock_.now() - start).count()));

    // A pull request missing from the known versions counts as changed. Number 100+i goes to
    // repository i % 4, for example i = 5 removes octo/r2#105, so each repository loses five.
    for (int i = 0; i < 20; ++i) known.erase(repositories[i % 4] + "#" + std::to_string(100 + i));
    fake_.clear_requests();
    start = clock_.now();
    github->list_pull_requests({.known_versions = known});
    // Twenty changed pull requests are read ten to a request, so the one
    // second between GraphQL starts is paid once instead of nineteen times.
    EXPECT_EQ(fake_.count(is_graphql), 20u / kDetailBatchSize);
    auto changed_time = std::chrono::duration_cast<Milliseconds>(clock_.now() - start);
    // The wait falls between starts, so two requests cost one pause: 1000 * (2 - 1) = 1000 ms.
    EXPECT_EQ(changed_time, Milliseconds(1000 * (20 / kDetailBatchSize - 1)));
    std::printf("[figures] 4x200 with 20 changed: %zu requests (%zu counted, %zu GraphQL), %lld ms simulated\n",
                fake_.requests().size(), fake_.count(is_counted), fake_.count(is_graphql),
                static_cast<long long>(changed_time.count()));

    Json items = Json::array();
    for (int number = 1; number <= 20; ++number)
        items.push_back(testing::make_fake_search_item(fixtures_, fake_.base_url(), "octo/r1", number, days_ago(1)));
    fake_.set_search_items(items);
    fake_.clear_requests();
    start = clock_.now();
    // No known versions are passed, so all twenty results count as changed and are read in batches
    // of 8, 8 and 4.
    auto found = client(repositories)->list_pull_requests({.search_query = "is:open"});
    EXPECT_EQ(found.size(), 20u);
    EXPECT_EQ(fake_.requests().size(), 4u);  // one search, three batches
    // Printed only: unlike the repository listing above, no exact duration is asserted for search.
    auto search_time = std::chrono::duration_cast<Milliseconds>(clock_.now() - start);
    std::printf("[figures] search with 20 changed: %zu requests (%zu GraphQL), %lld ms simulated\n",
                fake_.requests().size(), fake_.count(is_graphql), static_cast<long long>(search_time.count()));
}

}  // namespace
}  // namespace quorvane::github
