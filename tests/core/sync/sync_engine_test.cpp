/*
 * Tests the sync engine from request to stored rows, using a real SQLite file and the curl HTTP
 * client against a fake GitHub server. A typical test saves settings, puts pull requests on the
 * server, syncs, and reads the outcome from the returned status, the sync_runs table and the
 * stored records. The fixture's clock is moved by hand, so the windows during which a success or a
 * failure is reused can be tested to the second. Further tests cover callers sharing one run, a
 * process killed while ingesting, and quitting while a run waits.
 */
#include "core/sync/sync_engine.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <map>
#include <thread>

#include "core/accounts/scope_keys.hpp"
#include "core/github/client.hpp"
#include "core/readmodel/board_scope.hpp"
#include "core/store/settings.hpp"
#include "core/sync/ingest.hpp"
#include "core/util/error.hpp"
#include "core/util/quit.hpp"
#include "core/util/time.hpp"
#include "tests/fakes/fake_github.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::sync {
namespace {

using testing::FakeGithub;
using testing::FakeGithubFault;

const TimePoint kNow = *parse_iso_time("2026-03-01T00:00:00Z");
// Counts back from the fixed kNow and not from the fixture's clock, so advancing the clock does
// not shift the ages on the server. Fractions work down to the millisecond: 0.5 gives 43,200,000
// ms, twelve hours.
std::string days_ago(double days) {
    return format_iso_time(kNow - Milliseconds(static_cast<long long>(days * 24 * 3600 * 1000)));
}

// Keeps secret records in a map in place of a vault. The methods lock because some tests sync from
// several threads at once. Reading returns a copy, so no caller holds a reference into the map
// after the lock is released.
class MemorySecrets final : public vault::SecretRecords {
public:
    std::optional<std::string> read_text(const std::string& key) override {
        std::lock_guard lock(mutex);
        auto found = records.find(key);
        if (found == records.end()) return std::nullopt;
        return found->second;
    }
    void write_text(const std::string& key, const std::string& text) override {
        std::lock_guard lock(mutex);
        records[key] = text;
    }
    // Erasing a key that is not there does nothing, so removing a record twice is allowed.
    void remove_record(const std::string& key) override {
        std::lock_guard lock(mutex);
        records.erase(key);
    }
    std::mutex mutex;
    std::map<std::string, std::string> records;
};

// Connects a store, an account and an engine to the fake server. The order of the members matters,
// since each is built from ones declared above it: the store needs the directory, the account
// needs the store, and the engine needs the server's URL. Destruction runs the other way, so the
// engine goes first, while the objects it was given still exist.
class SyncEngineTest : public ::testing::Test {
protected:
    SyncEngineTest() : fixtures_(testing::GithubFixtures::load(QUORVANE_FIXTURES_DIR "/github")) {
        fake_.set_user(fixtures_.user);
        // The members are complete once the constructor body runs, so the listener may refer to
        // engine_. Without it the engine would go on using what it remembered under the old
        // settings.
        account_.set_settings_changed_listener([this] { engine_.forget_memories(); });
    }

    // Stores the repository list together with a token; a sync without both either has nothing to
    // do or fails. Each call also reaches the listener above and clears the engine's memories.
    void configure(const std::string& repositories = "octo/widgets") {
        account_.save({repositories, std::string("ghp_secret"), std::nullopt, std::nullopt});
    }
    // Created 20 days ago in each case. The update time can be set so that a later change on the
    // server can be given a newer one.
    void add_open(int number, double updated_days_ago = 1) {
        fake_.put_pull_request("octo/widgets",
                               testing::make_fake_pull_request(fixtures_, "octo/widgets", number, "open", days_ago(20),
                                                               days_ago(updated_days_ago)));
    }
    void advance(long long seconds) { clock_.advance(Milliseconds(seconds * 1000)); }

    SyncStatus sync(std::optional<std::string> query = std::nullopt, bool force = false) {
        return engine_.sync({std::move(query), force});
    }
    // Returns the message of the exception, or an empty string if the sync succeeded, so comparing
    // it with an expected message also catches a failure that did not happen.
    std::string failure_of(std::optional<std::string> query = std::nullopt, bool force = false) {
        try {
            sync(std::move(query), force);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "";
    }
    // The clock often stands still between runs, so started_at alone could tie. The rowid breaks
    // the tie by insertion order, which makes back() the latest run.
    store::Rows runs() {
        return store_.database().select(
            "select status, scanned_pull_requests as scanned, ingested_pull_requests as ingested, "
            "ignored_pull_requests as ignored, error from sync_runs order by started_at, rowid");
    }
    // For queries that yield one number: it takes the first column of the first row, so there must
    // be a row.
    long long scalar(const std::string& sql) { return store_.database().select(sql).front().begin()->get<long long>(); }

    testing::GithubFixtures fixtures_;
    FakeGithub fake_;
    testing::TempDir temp_;
    store::Store store_{temp_.path() / "vellicor.sqlite"};
    ManualClock clock_{kNow};
    ManualSleeper sleeper_{clock_};
    MemorySecrets secrets_;
    github::GithubAccount account_{store_, secrets_, clock_};
    SyncEngine engine_{store_,
                       account_,
                       clock_,
                       sleeper_,
                       std::make_shared<platform::CurlHttpClient>(),
                       SyncClientOptions{fake_.base_url(), "", Milliseconds(15000)}};
};

TEST(SyncFingerprint, CarriesTheTokenOnlyByItsLengthAndTheQueryAsPassed) {
    // The token has nine characters, and tokenLength 9 is its only trace in the fingerprint.
    github::GithubCredentials credentials{{{"octo/a", "octo/b"}, "me", std::nullopt, true, "stronghold"}, "ghp_12345"};
    EXPECT_EQ(accounts::sync_fingerprint(credentials.settings, credentials.token, std::nullopt),
              R"({"credentials":"{\"repositories\":[\"octo/a\",\"octo/b\"],\"viewerLogin\":\"me\",\"tokenLength\":9}",)"
              R"("githubSearchQuery":""})");
    // A different token of the same length must give the same fingerprint.
    github::GithubCredentials other_token = credentials;
    other_token.token = "ghp_54321";
    EXPECT_EQ(accounts::sync_fingerprint(credentials.settings, credentials.token, " is:open "),
              accounts::sync_fingerprint(other_token.settings, other_token.token, " is:open "));
    // The query is not trimmed here, so surrounding spaces make a different fingerprint.
    EXPECT_NE(accounts::sync_fingerprint(credentials.settings, credentials.token, " is:open "),
              accounts::sync_fingerprint(credentials.settings, credentials.token, "is:open"));

    std::string key =
        accounts::scope_key(accounts::sync_fingerprint(credentials.settings, credentials.token, std::nullopt));
    EXPECT_EQ(key.rfind("github-sync-last-success:", 0), 0u);
    // The prefix is 25 characters long and a UUID written out is 36, so the key has 61. The
    // version digit is at index 14 of the UUID, after eight digits, a hyphen, four digits and
    // another hyphen.
    EXPECT_EQ(key.size(), std::string("github-sync-last-success:").size() + 36);
    EXPECT_EQ(key[25 + 14], '5');  // a version-5 UUID
}

TEST(NetworkLikeFailure, MatchesTheKnownPhrasesIgnoringCase) {
    for (const char* message : {"Request Timed Out", "socket timeout", "Aborted", "Failed to fetch", "Load failed",
                                "NetworkError when attempting"})
        EXPECT_TRUE(is_network_like_failure(message)) << message;
    // An answer that did arrive, such as Not Found, is not a network failure, and neither is an
    // empty message.
    for (const char* message : {"Not Found", "Bad credentials", ""}) EXPECT_FALSE(is_network_like_failure(message));
}

TEST_F(SyncEngineTest, WithoutRepositoriesThereIsNothingToSyncAndNoRunRow) {
    // Nothing was configured, and this is reported as a status, not thrown as an error.
    EXPECT_EQ(sync(), SyncStatus::NoCredentials);
    EXPECT_TRUE(runs().empty());
    EXPECT_EQ(engine_.last_synced_at(), std::nullopt);
}

TEST_F(SyncEngineTest, AFreshScopeIsNotSyncedAgainUntilItsWindowEndsOrItIsForced) {
    configure();
    add_open(1);
    add_open(2);
    EXPECT_EQ(sync(), SyncStatus::Synced);
    auto first = runs();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["status"], "succeeded");
    EXPECT_EQ(first[0]["scanned"], 2);
    EXPECT_EQ(first[0]["ingested"], 2);
    EXPECT_EQ(scalar("select count(*) from board_items"), 2);
    auto record = parse_json_strict(*store::read_setting(store_.database(), store::kSyncLastSuccessKey));
    // The time the engine reports must be the one in the stored record, as a later start has only
    // the record to go by.
    EXPECT_EQ(engine_.last_synced_at(), record["finishedAt"].get<std::string>());

    // Ten seconds later the scope is still fresh and no run is added. Force goes past that and
    // starts a second run.
    advance(10);
    EXPECT_EQ(sync(), SyncStatus::AlreadyFresh);
    EXPECT_EQ(runs().size(), 1u);
    EXPECT_EQ(sync(std::nullopt, true), SyncStatus::Synced);
    EXPECT_EQ(runs().size(), 2u);
    // The second run found nothing new: listed versions equal the stored ones.
    EXPECT_EQ(runs()[1]["ignored"], 2);
    EXPECT_EQ(runs()[1]["ingested"], 0);

    // The forced run opened a new window of 300 seconds: 299 is still inside it and 300 is not.
    // Measured from the first sync this would be second 309, so the window was indeed restarted.
    advance(299);
    EXPECT_EQ(sync(), SyncStatus::AlreadyFresh);
    advance(1);
    EXPECT_EQ(sync(), SyncStatus::Synced);
    EXPECT_EQ(runs().size(), 3u);
}

TEST_F(SyncEngineTest, TheStoredSuccessRecordKeepsANewStartFromSyncingAgain) {
    configure();
    add_open(1);
    EXPECT_EQ(sync(), SyncStatus::Synced);
    auto record = parse_json_strict(*store::read_setting(store_.database(), store::kSyncLastSuccessKey));
    EXPECT_EQ(record["finishedAt"], format_iso_time(clock_.now()));
    // A sync without a query writes no scope; a filtered one does, as a later test shows.
    EXPECT_FALSE(record.contains("scope"));

    // A new start: empty memories, same files.
    SyncEngine restarted{store_,
                         account_,
                         clock_,
                         sleeper_,
                         std::make_shared<platform::CurlHttpClient>(),
                         SyncClientOptions{fake_.base_url(), "", Milliseconds(15000)}};
    // Well inside the 300 seconds. This engine has not synced before, so the answer can only come
    // from the stored record.
    advance(100);
    EXPECT_EQ(restarted.sync({}), SyncStatus::AlreadyFresh);
    // Saving the settings forgets what the engine remembered.
    advance(1);
    // A different repository list also gives a different fingerprint, so the success recorded 101
    // seconds ago does not make the new scope fresh.
    configure("octo/widgets,octo/other");
    EXPECT_EQ(sync(), SyncStatus::Synced);
}

TEST_F(SyncEngineTest, AFailedRunIsHeldForAMinuteUnlessForced) {
    configure();
    add_open(1);
    // With -1 the fault stays in force and meets each of the three runs below. Other tests pass 1,
    // for a fault that is used up after one request.
    fake_.add_fault(FakeGithubFault("/repos/octo/widgets/pulls", "", 404, {}, R"({"message":"Not Found"})", -1));
    std::string failure = failure_of();
    EXPECT_NE(failure.find("Not Found"), std::string::npos) << failure;
    auto rows = runs();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["status"], "failed");
    EXPECT_EQ(rows[0]["error"], failure);

    // The list of requests is emptied first, so finding it empty afterwards proves that the
    // failure was repeated from memory without asking the server.
    fake_.clear_requests();
    advance(30);
    EXPECT_EQ(failure_of(), failure);
    EXPECT_EQ(runs().size(), 1u);
    EXPECT_TRUE(fake_.requests().empty());
    EXPECT_EQ(engine_.last_synced_at(), std::nullopt);

    // Force tries again inside the minute and adds a second failed run. Sixty seconds after that
    // one the hold is over, and a plain request makes the third.
    EXPECT_EQ(failure_of(std::nullopt, true), failure);
    EXPECT_EQ(runs().size(), 2u);
    advance(60);
    EXPECT_EQ(failure_of(), failure);
    EXPECT_EQ(runs().size(), 3u);
}

// What getDesktopSyncStatus reports as the failures since the last success,
// through failures that leave no run row (a missing token) and failed runs.
TEST_F(SyncEngineTest, FailuresSinceTheLastSuccessAreReportedUntilARunSucceeds) {
    using Failure = SyncEngine::LastFailure;
    // Joins the start of the failures, the latest failure and its message into one text, so that a
    // single comparison checks the three together.
    auto failure = [&]() -> std::optional<std::string> {
        auto last = engine_.last_failure();
        if (!last) return std::nullopt;
        return last->failing_since + " | " + last->failed_at + " | " + last->error;
    };
    auto now = [&] { return format_iso_time(clock_.now()); };
    EXPECT_EQ(failure(), std::nullopt);

    // The settings name a repository but the vault holds no token: the
    // request fails before any run exists.
    accounts::write_github_settings(store_.database(),
                                    {{"octo/widgets"}, std::nullopt, std::nullopt, true, "stronghold"}, clock_);
    // No run row records this failure, yet the engine must report it. As the first one, it is both
    // the start and the latest of its stretch.
    EXPECT_EQ(failure_of(), github::kTokenMissingMessage);
    EXPECT_TRUE(runs().empty());
    const std::string first = now();
    EXPECT_EQ(failure(), first + " | " + first + " | " + github::kTokenMissingMessage);

    advance(120);
    configure();
    add_open(1);
    fake_.add_fault(FakeGithubFault("/repos/octo/widgets/pulls", "", 404, {}, R"({"message":"Not Found"})", 1));
    const std::string not_found = failure_of();
    ASSERT_NE(not_found, "");
    // Saving the settings made the engine forget its memories, but the stretch of failures goes
    // on: it still starts at first, while the time and the message are those of the new failure.
    EXPECT_EQ(failure(), first + " | " + now() + " | " + not_found);

    // Forced because the failure just seen would otherwise be held for a minute.
    ASSERT_EQ(sync(std::nullopt, true), SyncStatus::Synced);
    EXPECT_EQ(failure(), std::nullopt);

    // The next failure starts a new stretch; another engine (a new start)
    // reads the same from sync_runs.
    advance(60);
    fake_.add_fault(FakeGithubFault("/repos/octo/widgets/pulls", "", 404, {}, R"({"message":"Gone away"})", 1));
    // Forced because the success of a minute ago still keeps the scope fresh.
    const std::string gone = failure_of(std::nullopt, true);
    const std::string failed_at = now();
    EXPECT_EQ(failure(), failed_at + " | " + failed_at + " | " + gone);
    SyncEngine restarted{store_,
                         account_,
                         clock_,
                         sleeper_,
                         std::make_shared<platform::CurlHttpClient>(),
                         SyncClientOptions{fake_.base_url(), "", Milliseconds(15000)}};
    // This engine saw none of the failures itself, so what it reports has to come from the
    // database.
    std::optional<Failure> read = restarted.last_failure();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->failed_at, failed_at);
    EXPECT_EQ(read->failing_since, failed_at);
    EXPECT_EQ(read->error, gone);
}

TEST_F(SyncEngineTest, ConcurrentRequestsForOneScopeShareOneRun) {
    configure();
    add_open(1);
    // Keeps the first run busy long enough for the second request, made 50 ms later, to find it in
    // progress.
    fake_.set_delay(std::chrono::milliseconds(150));
    auto first = std::async(std::launch::async, [&] { return sync(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Forced, so freshness cannot explain the single run: had this request not joined the one in
    // progress, it would have added a row.
    auto second = std::async(std::launch::async, [&] { return sync(std::nullopt, true); });
    EXPECT_EQ(first.get(), SyncStatus::Synced);
    EXPECT_EQ(second.get(), SyncStatus::Synced);
    EXPECT_EQ(runs().size(), 1u);
}

TEST_F(SyncEngineTest, AFilteredSyncRecordsUnchangedMatchesThroughTheKnownIds) {
    configure();
    add_open(1);
    add_open(2);
    ASSERT_EQ(sync(), SyncStatus::Synced);

    // The search finds number 2 with the update time already stored. It is therefore scanned and
    // ignored, not ingested, but must still be recorded as a match of the filter.
    fake_.set_search_items(
        Json::array({testing::make_fake_search_item(fixtures_, fake_.base_url(), "octo/widgets", 2, days_ago(1))}));
    EXPECT_EQ(sync(std::string(" label:bug ")), SyncStatus::Synced);
    auto last = runs().back();
    EXPECT_EQ(last["scanned"], 1);
    EXPECT_EQ(last["ignored"], 1);
    EXPECT_EQ(last["ingested"], 0);

    auto settings = accounts::read_github_settings(store_.database());
    // The filter's fingerprint and the stored query use the trimmed text, label:bug, although the
    // sync was given spaces around it.
    auto members = store_.database().select(
        "select pull_request_id, github_search_query, sort_order from board_filter_memberships where fingerprint = $1",
        Json::array({accounts::filter_fingerprint(settings, "label:bug")}));
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0]["pull_request_id"], "github:octo~widgets:2");
    EXPECT_EQ(members[0]["github_search_query"], "label:bug");

    // The success record, unlike the membership, is found under the query exactly as it was
    // passed, spaces included.
    auto record = parse_json_strict(*store::read_setting(
        store_.database(),
        accounts::scope_key(accounts::sync_fingerprint(account_.credentials()->settings, account_.credentials()->token,
                                                       std::string(" label:bug ")))));
    EXPECT_EQ(to_compact_text(record["scope"]), R"({"pullRequestIds":["github:octo~widgets:2"]})");
}

TEST_F(SyncEngineTest, AnIssueQueryFailsTheRunWithTheSearchMessage) {
    configure();
    // The query is refused after the run was recorded, so a failed row remains, whereas a missing
    // token leaves none.
    EXPECT_EQ(failure_of(std::string("is:issue")),
              "Reviewer inbox search currently supports pull request queries only. Use is:pr or type:pr.");
    EXPECT_EQ(runs().back()["status"], "failed");
}

TEST_F(SyncEngineTest, AStoredOpenPullRequestTheListingMissesIsReadOnItsOwn) {
    configure();
    add_open(1);
    add_open(7);
    ASSERT_EQ(sync(), SyncStatus::Synced);
    // Closed long ago on GitHub: too old for the closed listing, so only a
    // lookup of its own brings the news.
    fake_.update_pull_request("octo/widgets", 7, [&](testing::FakePullRequest& pull) {
        // The fake keeps each pull request in two forms, item with snake_case names and node with
        // camelCase names. Both must change, or its answers would contradict each other.
        pull.item["state"] = "closed";
        pull.item["closed_at"] = days_ago(0.5);
        pull.item["updated_at"] = days_ago(0.5);
        pull.node["state"] = "CLOSED";
        pull.node["closedAt"] = days_ago(0.5);
        pull.node["updatedAt"] = days_ago(0.5);
    });
    // Not an error but a successful, empty answer to the request for closed pull requests. Number
    // 7 is no longer open either, so neither listing mentions it.
    fake_.add_fault(FakeGithubFault("/repos/octo/widgets/pulls", "", 200, {}, "[]", 1, std::chrono::milliseconds(0),
                                    "state=closed"));
    ASSERT_EQ(sync(std::nullopt, true), SyncStatus::Synced);
    EXPECT_EQ(store_.database().select("select state from pull_requests where number = 7").front()["state"], "closed");
    // Number 1 comes from the listing and number 7 from the lookup of its own.
    EXPECT_EQ(runs().back()["scanned"], 2);
}

TEST_F(SyncEngineTest, AProcessKilledDuringIngestionLeavesEveryPullRequestWholeAndTheNextSyncCompletes) {
    // Enough work for the child to be still busy when the kill reaches it; if it finishes first,
    // the signal check below fails the test.
    constexpr int kPullRequests = 120;
    configure();
    // Updated two days ago, which leaves room for the change below to be newer at one day ago.
    for (int number = 1; number <= kPullRequests; ++number) add_open(number, 2);
    ASSERT_EQ(sync(), SyncStatus::Synced);

    // Every pull request changes on GitHub: a new title and a new label.
    for (int number = 1; number <= kPullRequests; ++number)
        fake_.update_pull_request("octo/widgets", number, [&](testing::FakePullRequest& pull) {
            Json labels = Json::array({{{"name", "ready"}, {"color", "0e8a16"}}});
            pull.item["title"] = pull.node["title"] = "Second version";
            pull.item["updated_at"] = pull.node["updatedAt"] = days_ago(1);
            pull.item["labels"] = labels;
            pull.node["labels"] = {{"nodes", labels}};
        });
    // The snapshots are fetched before the fork, so the child has only the database work to do,
    // which is the part to be interrupted.
    github::GithubClientOptions options;
    options.token = "ghp_secret";
    options.repositories = {"octo/widgets"};
    options.testing_api_base = fake_.base_url();
    auto snapshots = github::GithubClient::create(options, std::make_shared<platform::CurlHttpClient>(), clock_,
                                                  sleeper_, std::make_shared<github::ResponseCache>())
                         ->list_pull_requests({});
    ASSERT_EQ(snapshots.size(), static_cast<std::size_t>(kPullRequests));

    // A separate process ingests them and is killed once it has written one.
    int progress[2];
    // The child sends one byte after each pull request it has ingested, and the parent waits for
    // the first of them.
    ASSERT_EQ(pipe(progress), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(progress[0]);
        // The child opens a connection of its own, because SQLite does not allow one opened before
        // a fork to be used after it.
        auto database = store::Database::open(store_.database_file());
        for (const Json& snapshot : snapshots) {
            ingest_snapshot(*database, snapshot, "viewer", clock_);
            if (write(progress[1], "+", 1) != 1) _exit(2);
        }
        // Leaves without running the destructors and exit handlers copied from the parent, whose
        // fixture is still in use.
        _exit(0);
    }
    // With the parent's copy of the write end closed, a child that dies early makes read return 0,
    // and the test fails instead of waiting forever.
    close(progress[1]);
    char written;
    ASSERT_EQ(read(progress[0], &written, 1), 1);
    // SIGKILL cannot be caught, so the child gets no chance to finish, roll back or close the
    // database.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(progress[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the ingestion finished before it could be killed";

    store::Database& database = store_.database();
    EXPECT_EQ(database.select("pragma integrity_check").front().begin()->get<std::string>(), "ok");
    // The left joins keep a pull request that lost its labels, so that it shows up as a mismatch.
    // Threads are counted in a subquery, as another join would repeat the label rows.
    auto rows = database.select(
        "select p.title as title, group_concat(l.name) as labels, "
        "(select count(*) from review_threads t where t.pull_request_id = p.id) as threads "
        "from pull_requests p left join pull_request_labels pl on pl.pull_request_id = p.id "
        "left join github_labels l on l.id = pl.label_id group by p.id");
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kPullRequests));
    int renewed = 0;
    for (const auto& row : rows) {
        bool second = row["title"] == "Second version";
        renewed += second;
        // The old title belongs with bug and the new one with ready. A mixture would mean that a
        // pull request was only half written.
        EXPECT_EQ(row["labels"], second ? "ready" : "bug") << row.dump();
        EXPECT_EQ(row["threads"], 1) << row.dump();
    }
    // The byte received proves that at least one was renewed. If none were left over, the kill
    // would have interrupted nothing.
    EXPECT_GT(renewed, 0);
    EXPECT_LT(renewed, kPullRequests);

    EXPECT_EQ(sync(std::nullopt, true), SyncStatus::Synced);
    EXPECT_EQ(scalar("select count(*) from pull_requests where title = 'Second version'"), kPullRequests);
}

TEST_F(SyncEngineTest, CallersJoiningARunHoldNoThreadAndAllHearItsEnd) {
    configure();
    add_open(1);
    fake_.hold_requests();
    std::optional<SyncResult> first;
    std::thread runner([&] { first = engine_.sync_with_result({}); });
    // Only once the server holds a request is the run certain to be in progress, and the calls
    // below are meant to join it.
    fake_.wait_until_held(1);

    // The callbacks may come on another thread, so the list they fill is guarded.
    std::mutex mutex;
    std::vector<std::string> heard;
    for (int i = 0; i < 8; ++i)
        // Each call returns at once: the run will call back.
        engine_.sync_async({std::nullopt, true}, [&](std::exception_ptr failure, const SyncResult& result) {
            std::lock_guard lock(mutex);
            heard.push_back(failure ? "failed" : std::string(to_text(result.status)));
        });
    {
        // Getting here shows that none of the eight calls waited for the run: the server still
        // holds its request, so a blocking call would have hung the test.
        std::lock_guard lock(mutex);
        EXPECT_TRUE(heard.empty());
    }
    fake_.release_requests();
    runner.join();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, SyncStatus::Synced);
    // Read without the lock, which relies on the callbacks having finished before the runner's own
    // call returned.
    EXPECT_EQ(heard, std::vector<std::string>(8, "synced"));
    EXPECT_EQ(runs().size(), 1u);
}

TEST_F(SyncEngineTest, APullRequestGithubWillNotShowIsLoggedCountedAndTheRunStillSucceeds) {
    // Collects the log lines in memory, up to the latest 64, so the warning can be searched for
    // below.
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    auto previous = spdlog::default_logger();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink));
    configure();
    add_open(1);
    add_open(2);
    fake_.refuse_in_graphql("octo/widgets", 2, "FORBIDDEN", "Resource not accessible by integration");
    SyncResult result = engine_.sync_with_result({});
    // Put back before the checks, so a failed ASSERT cannot leave later tests with this logger.
    spdlog::set_default_logger(previous);

    EXPECT_EQ(result.status, SyncStatus::Synced);
    EXPECT_EQ(result.unreadable_pull_requests, 1);
    ASSERT_TRUE(engine_.last_success());
    EXPECT_EQ(engine_.last_success()->unreadable_pull_requests, 1);
    EXPECT_EQ(scalar("select unreadable_pull_requests from sync_runs"), 1);
    // Number 2 is stored all the same, although GitHub refused to show it in GraphQL.
    EXPECT_EQ(scalar("select count(*) from pull_requests"), 2);
    std::string warnings;
    for (const auto& line : sink->last_formatted()) warnings += line;
    EXPECT_NE(warnings.find("[warning]"), std::string::npos);
    EXPECT_NE(warnings.find("octo/widgets#2"), std::string::npos);
    EXPECT_NE(warnings.find("Resource not accessible by integration"), std::string::npos);
    // The token saved by configure() must not turn up in the log.
    EXPECT_EQ(warnings.find("ghp_secret"), std::string::npos);
}

// Quitting ends a run at once wherever it waits, and leaves no half-filed
// pull request behind.
TEST_F(SyncEngineTest, QuittingEndsARunInAHeldRequestOrARateLimitWait) {
    // The request to quit outlasts the test that made it, so the destructor withdraws it however
    // this test ends. Otherwise later syncs in the same process would be told to quit.
    struct QuitReset {
        ~QuitReset() { reset_quit_for_tests(); }
    } reset;
    configure();
    add_open(1);

    // The wait must really block here. If a sleeper merely moved a clock, the 3600 seconds would
    // be over at once and there would be nothing for quitting to interrupt.
    RealSleeper real_sleeper;
    SyncEngine waiting_engine{store_,
                              account_,
                              clock_,
                              real_sleeper,
                              std::make_shared<platform::CurlHttpClient>(),
                              SyncClientOptions{fake_.base_url(), "", Milliseconds(600000)}};
    struct Case {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"a request the server holds", [&] { fake_.hold_requests(); }},
        {"an hour-long rate-limit wait",
         [&] {
             fake_.add_fault({"/repos/",
                              "",
                              403,
                              {{"retry-after", "3600"}},
                              R"({"message":"You have exceeded a secondary rate limit"})",
                              -1});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before this one asked to quit, and its request would end this run too early.
        reset_quit_for_tests();
        // The loop below waits for a first request, so those of the previous case must not count.
        fake_.clear_requests();
        c.arrange();
        std::string failure;
        // An exception that leaves a thread's function ends the whole process, so the message is
        // handed over in a variable, which is read only after the join.
        std::thread runner([&] {
            try {
                waiting_engine.sync({std::nullopt, true});
            } catch (const std::exception& error) {
                failure = error.what();
            }
        });
        while (fake_.requests().empty() && fake_.held() == 0) std::this_thread::yield();
        request_quit();
        runner.join();
        EXPECT_EQ(failure, "The app is quitting.");
        EXPECT_EQ(scalar("select count(*) from pull_requests"), 0);
        // The run's row must have been closed, not left looking as if the run were still going on.
        EXPECT_EQ(scalar("select count(*) from sync_runs where status = 'running'"), 0);
        // Quitting is not a sync failure the next start should report.
        EXPECT_FALSE(waiting_engine.last_failure());
        // Ends the hold set by the first case, which would otherwise catch the requests of the
        // second as well.
        fake_.release_requests();
    }
}

}  // namespace
}  // namespace quorvane::sync
