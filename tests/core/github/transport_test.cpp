#include "core/github/transport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <thread>

#include "core/util/time.hpp"
#include "tests/fakes/fake_github.hpp"

namespace quorvane::github {
namespace {

using testing::FakeGithub;
using testing::FakeGithubFault;
using testing::FakeGithubRequest;

// Records the (fake) clock time at which each attempt starts and how many
// attempts run at once, then passes the request on to libcurl.
class RecordingHttp final : public platform::HttpClient {
public:
    explicit RecordingHttp(Clock& clock) : clock_(clock) {}
    platform::HttpResponse send(const platform::HttpRequest& request) override {
        {
            std::lock_guard lock(mutex_);
            starts_.push_back(clock_.now());
            max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
        }
        auto response = curl_.send(request);
        std::lock_guard lock(mutex_);
        --in_flight_;
        return response;
    }
    std::vector<TimePoint> starts() const {
        std::lock_guard lock(mutex_);
        return starts_;
    }
    int max_in_flight() const {
        std::lock_guard lock(mutex_);
        return max_in_flight_;
    }

private:
    Clock& clock_;
    platform::CurlHttpClient curl_;
    mutable std::mutex mutex_;
    std::vector<TimePoint> starts_;
    int in_flight_ = 0;
    int max_in_flight_ = 0;
};

const TimePoint kStart = from_epoch_milliseconds(1'780'000'000'000);

class TransportTest : public ::testing::Test {
protected:
    TransportTest() : clock_(kStart), sleeper_(clock_), http_(std::make_shared<RecordingHttp>(clock_)) {
        fake_.set_user({{"login", "octocat"}});
    }

    GithubTransport make(TransportConfig config = {}) {
        if (config.api_base_url == accounts::kPublicApiBaseUrl) config.api_base_url = fake_.base_url();
        if (config.token.empty()) config.token = "ghp_secret";
        return GithubTransport(config, http_, clock_, sleeper_, std::make_shared<ResponseCache>());
    }

    std::vector<long> offsets_ms() const {
        std::vector<long> offsets;
        for (auto start : http_->starts())
            offsets.push_back(static_cast<long>(std::chrono::duration_cast<Milliseconds>(start - kStart).count()));
        return offsets;
    }

    FakeGithub fake_;
    ManualClock clock_;
    ManualSleeper sleeper_;
    std::shared_ptr<RecordingHttp> http_;
};

TEST_F(TransportTest, SendsAuthenticationAcceptAndUserAgent) {
    make().get("/user");
    TransportConfig dotted;
    dotted.token = "header.payload.signature";
    make(dotted).get("/user");
    auto log = fake_.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].authorization, "token ghp_secret");
    EXPECT_EQ(log[1].authorization, "bearer header.payload.signature");
    EXPECT_EQ(log[0].accept, "application/vnd.github.v3+json");
    EXPECT_EQ(log[0].user_agent, std::string("Quorvane/") + QUORVANE_VERSION);
}

TEST(GraphqlAddress, FollowsTheBaseAddress) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://api.github.com", "https://api.github.com/graphql"},
        {"https://ghe.example.com/api/v3", "https://ghe.example.com/api/graphql"},
        {"https://ghe.example.com/api/v3/", "https://ghe.example.com/api/graphql"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/graphql"},
    };
    for (const auto& [base, expected] : cases) EXPECT_EQ(graphql_url_for(base), expected) << base;
}

TEST_F(TransportTest, EnterpriseBaseSendsGraphqlToTheSameHostsApiGraphql) {
    TransportConfig config;
    config.api_base_url = fake_.base_url() + "/api/v3";
    auto transport = make(config);
    transport.get("/user");
    transport.graphql("query ReviewThreads($owner: String!) { x }", {{"owner", "o"}, {"name", "n"}, {"number", 1}});
    auto log = fake_.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].path, "/api/v3/user");
    EXPECT_EQ(log[1].path, "/api/graphql");
    EXPECT_EQ(log[1].operation, "ReviewThreads");
}

TEST_F(TransportTest, RetriesTransientFailuresAfterOneFourAndNineSeconds) {
    fake_.add_fault({"/user", "", 503, {}, R"({"message":"Service Unavailable"})", 3});
    EXPECT_EQ(make().get("/user")["login"], "octocat");
    EXPECT_EQ(offsets_ms(), (std::vector<long>{0, 1000, 5000, 14000}));
}

TEST_F(TransportTest, GivesUpAfterThreeRetriesWithStatusAndMessage) {
    fake_.add_fault({"/user", "", 502, {}, R"({"message":"Bad Gateway"})", -1});
    try {
        make().get("/user");
        FAIL() << "expected a failure";
    } catch (const GithubError& error) {
        EXPECT_EQ(error.status(), 502);
        EXPECT_NE(std::string(error.what()).find("Bad Gateway"), std::string::npos);
        EXPECT_EQ(std::string(error.what()).find("ghp_secret"), std::string::npos);
    }
    EXPECT_EQ(fake_.requests().size(), 4u);
}

TEST_F(TransportTest, PermanentStatusesAreNotRetried) {
    for (int status : {400, 401, 403, 404, 410, 422, 451}) {
        fake_.clear_requests();
        fake_.add_fault({"/user", "", status, {}, R"({"message":"No"})", 1});
        try {
            make().get("/user");
            ADD_FAILURE() << status;
        } catch (const GithubError& error) {
            EXPECT_EQ(error.status(), status);
        }
        EXPECT_EQ(fake_.requests().size(), 1u) << status;
    }
    EXPECT_EQ(sleeper_.total_slept().count(), 0);
}

TEST_F(TransportTest, PrimaryRateLimitWaitsUntilResetPlusOneSecondAtMostTwice) {
    long long reset_seconds = epoch_milliseconds(kStart) / 1000 + 30;
    FakeGithubFault limited{"/user",
                            "",
                            403,
                            {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", std::to_string(reset_seconds)}},
                            R"({"message":"API rate limit exceeded"})",
                            1};
    fake_.add_fault(limited);
    EXPECT_EQ(make().get("/user")["login"], "octocat");
    EXPECT_EQ(offsets_ms(), (std::vector<long>{0, 31000}));

    fake_.clear_requests();
    limited.times = -1;
    fake_.add_fault(limited);
    try {
        make().get("/user");
        FAIL() << "expected a failure";
    } catch (const GithubError& error) {
        EXPECT_EQ(error.status(), 403);
    }
    EXPECT_EQ(fake_.requests().size(), 3u);
}

TEST_F(TransportTest, SecondaryRateLimitWaitsRetryAfterOrSixtySeconds) {
    fake_.add_fault(
        {"/user", "", 403, {{"retry-after", "7"}}, R"({"message":"You have exceeded a secondary rate limit"})", 1});
    fake_.add_fault({"/user", "", 429, {}, R"({"message":"Too many requests"})", 1});
    EXPECT_EQ(make().get("/user")["login"], "octocat");
    EXPECT_EQ(offsets_ms(), (std::vector<long>{0, 7000, 67000}));
}

TEST_F(TransportTest, GraphqlRateLimitAndInternalErrorsAreRetried) {
    long long reset_seconds = epoch_milliseconds(kStart) / 1000 + 10;
    fake_.add_fault({"/graphql",
                     "",
                     200,
                     {{"x-ratelimit-reset", std::to_string(reset_seconds)}},
                     R"({"errors":[{"type":"RATE_LIMITED","message":"API rate limit exceeded"}]})",
                     1});
    fake_.add_fault({"/graphql",
                     "",
                     200,
                     {},
                     R"({"errors":[{"message":"Something went wrong while executing your query. Please retry."}]})",
                     1});
    auto answer = make().graphql("query ReviewThreads { x }", {{"owner", "o"}, {"name", "n"}, {"number", 1}});
    EXPECT_TRUE(answer.contains("data"));
    // Reset at +10 s plus one second, then the transient wait of one second.
    EXPECT_EQ(offsets_ms(), (std::vector<long>{0, 11000, 12000}));
}

TEST_F(TransportTest, GraphqlErrorsWithoutDataFailWithGithubsMessage) {
    fake_.add_fault({"/graphql", "", 200, {}, R"({"errors":[{"message":"Field 'x' doesn't exist"}]})", 1});
    try {
        make().graphql("query Broken { x }", Json::object());
        FAIL() << "expected a failure";
    } catch (const GithubError& error) {
        EXPECT_NE(std::string(error.what()).find("Field 'x' doesn't exist"), std::string::npos);
    }
    EXPECT_EQ(fake_.requests().size(), 1u);
}

TEST_F(TransportTest, TimedOutAttemptCountsAsStatus500) {
    TransportConfig config;
    config.attempt_timeout = Milliseconds(100);
    fake_.add_fault({"/user", "", 200, {}, R"({"login":"late"})", 1, Milliseconds(400)});
    EXPECT_EQ(make(config).get("/user")["login"], "octocat");
    EXPECT_EQ(offsets_ms(), (std::vector<long>{0, 1000}));

    fake_.set_delay(Milliseconds(400));
    try {
        make(config).get("/user");
        FAIL() << "expected a failure";
    } catch (const GithubError& error) {
        EXPECT_EQ(error.status(), 500);
    }
    EXPECT_EQ(http_->starts().size(), 6u);
}

TEST_F(TransportTest, UnreachableAddressCountsAsStatus500) {
    TransportConfig config;
    config.api_base_url = "http://127.0.0.1:1";
    try {
        make(config).get("/user");
        FAIL() << "expected a failure";
    } catch (const GithubError& error) {
        EXPECT_EQ(error.status(), 500);
    }
    EXPECT_EQ(http_->starts().size(), 4u);
    EXPECT_EQ(sleeper_.total_slept(), Milliseconds(14000));
}

TEST_F(TransportTest, GraphqlAndSearchStartsArePaced) {
    // The pacer's waits are what is measured: a start time read by the HTTP
    // layer may already include a later request's wait on the shared manual
    // clock, whereas the gate makes the waits themselves exact.
    auto transport = make();
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&] {
            transport.graphql("query BatchedFacts($cursor: String) { x }", {{"cursor", nullptr}});
        });
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(fake_.requests().size(), 4u);
    EXPECT_EQ(sleeper_.total_slept(), Milliseconds(3000));

    workers.clear();
    for (int i = 0; i < 3; ++i) workers.emplace_back([&] { transport.get("/search/issues", {{"q", "is:pr"}}); });
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(fake_.requests().size(), 7u);
    // The first search follows no earlier search; each later one waits out its 2 s.
    EXPECT_EQ(sleeper_.total_slept(), Milliseconds(3000 + 4000));

    // A plain read is not paced.
    transport.get("/user");
    EXPECT_EQ(sleeper_.total_slept(), Milliseconds(7000));
}

TEST_F(TransportTest, ObserverSeesEachAnswerWithTheQuotaItCountsAgainst) {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> seen;  // resource, x-ratelimit-remaining
    TransportConfig config;
    config.on_response = [&](std::string_view resource, const platform::HttpResponse& response) {
        const std::string* remaining = response.header("x-ratelimit-remaining");
        std::lock_guard lock(mutex);
        seen.emplace_back(std::string(resource), remaining ? *remaining : "");
    };
    fake_.set_etags_enabled(false);
    auto transport = make(config);
    transport.get("/user");
    transport.get("/search/issues", {{"q", "is:pr"}});
    transport.graphql("query BatchedFacts($cursor: String) { x }", {{"cursor", nullptr}});
    // A retried failure is an answer too: the observer sees both attempts.
    fake_.add_fault(FakeGithubFault("/user", "", 502, {{"X-RateLimit-Remaining", "17"}}, "{}"));
    transport.get("/user");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"rest", "4999"}, {"search", "4999"}, {"graphql", "4999"}, {"rest", "17"}, {"rest", "4999"}};
    EXPECT_EQ(seen, expected);
}

TEST_F(TransportTest, AtMostTenRequestsInFlight) {
    fake_.set_delay(Milliseconds(30));
    auto transport = make();
    std::vector<std::thread> workers;
    for (int i = 0; i < 24; ++i) workers.emplace_back([&] { transport.get("/user"); });
    for (auto& worker : workers) worker.join();
    EXPECT_LE(http_->max_in_flight(), 10);
    EXPECT_GT(http_->max_in_flight(), 1);
    EXPECT_EQ(fake_.requests().size(), 24u);
}

TEST_F(TransportTest, PagesFollowTheNextLinkAndStopWhenAsked) {
    auto fixtures = testing::GithubFixtures::load(QUORVANE_FIXTURES_DIR "/github");
    for (int number = 1; number <= 250; ++number)
        fake_.put_pull_request("octo/widgets",
                               testing::make_fake_pull_request(fixtures, "octo/widgets", number, "open",
                                                               "2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z"));
    auto transport = make();
    std::vector<size_t> sizes;
    transport.for_each_page("/repos/octo/widgets/pulls", {{"state", "open"}}, [&](const Json& page) {
        sizes.push_back(page.size());
        return true;
    });
    EXPECT_EQ(sizes, (std::vector<size_t>{100, 100, 50}));
    auto log = fake_.requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2].params["page"], "3");
    EXPECT_EQ(log[2].params["state"], "open");

    fake_.clear_requests();
    transport.for_each_page("/repos/octo/widgets/pulls", {}, [&](const Json&) { return false; });
    EXPECT_EQ(fake_.requests().size(), 1u);
}

TEST_F(TransportTest, NextLinkToAnotherAddressIsRefused) {
    fake_.add_fault({"/repos/o/r/pulls",
                     "",
                     200,
                     {{"Link", "<http://127.0.0.2:9/repos/o/r/pulls?page=2>; rel=\"next\""}},
                     "[]",
                     1});
    EXPECT_THROW(make().for_each_page("/repos/o/r/pulls", {}, [](const Json&) { return true; }), GithubError);
    EXPECT_EQ(fake_.requests().size(), 1u);
}

TEST_F(TransportTest, RepeatedReadsAreConditionalAndReuseTheRememberedBody) {
    auto cache = std::make_shared<ResponseCache>();
    TransportConfig config;
    config.api_base_url = fake_.base_url();
    config.token = "ghp_one";
    GithubTransport first(config, http_, clock_, sleeper_, cache);
    Json fresh = first.get("/user");
    Json again = first.get("/user");
    EXPECT_EQ(fresh, again);
    auto log = fake_.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].if_none_match.empty());
    EXPECT_FALSE(log[1].if_none_match.empty());
    EXPECT_EQ(log[1].status, 304);

    // Another token never sees the first token's remembered answer.
    config.token = "ghp_two";
    GithubTransport second(config, http_, clock_, sleeper_, cache);
    second.get("/user");
    EXPECT_TRUE(fake_.requests()[2].if_none_match.empty());

    // A changed resource is read afresh.
    fake_.set_user({{"login", "renamed"}});
    EXPECT_EQ(first.get("/user")["login"], "renamed");
    EXPECT_EQ(fake_.requests()[3].status, 200);
}

TEST_F(TransportTest, ServerChosenWaitsNeverOverflowAndLastAtMostAnHour) {
    const std::string secondary = R"({"message":"You have exceeded a secondary rate limit"})";
    const std::string primary = R"({"message":"API rate limit exceeded"})";
    fake_.add_fault({"/user", "", 403, {{"retry-after", "99999999999"}}, secondary, 1});
    fake_.add_fault({"/user", "", 403, {{"retry-after", "9223372036854775807"}}, secondary, 1});
    EXPECT_EQ(make().get("/user")["login"], "octocat");
    EXPECT_EQ(offsets_ms(), (std::vector<long>{0, 3'600'000, 7'200'000}));

    fake_.add_fault(
        {"/user", "", 403, {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "9223372036854775807"}}, primary, 1});
    fake_.add_fault({"/user", "", 403, {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "-5"}}, primary, 1});
    EXPECT_EQ(make().get("/user")["login"], "octocat");
    // An hour for the far reset, nothing for the one in the past.
    EXPECT_EQ(offsets_ms().size(), 6u);
    EXPECT_EQ(offsets_ms()[4] - offsets_ms()[3], 3'600'000);
    EXPECT_EQ(offsets_ms()[5], offsets_ms()[4]);
}

TEST_F(TransportTest, AnswersLargerThan64MiBAreRefusedWithoutRetryOrMemory) {
    const std::string sentence = "GitHub returned a response larger than 64 MiB.";
    std::string gzip_bomb;
    {
        // 70 MiB of zeros, about 70 KiB on the wire.
        FILE* pipe = popen("head -c 73400320 /dev/zero | gzip -1 -c", "r");
        ASSERT_NE(pipe, nullptr);
        char buffer[65536];
        for (std::size_t read; (read = fread(buffer, 1, sizeof buffer, pipe)) > 0;) gzip_bomb.append(buffer, read);
        ASSERT_EQ(pclose(pipe), 0);
        ASSERT_LT(gzip_bomb.size(), 1u << 20);
    }
    struct Case {
        const char* name;
        std::map<std::string, std::string> headers;
        std::string body;
    } cases[] = {
        {"a plain 70 MiB body", {}, "[" + std::string(70u << 20, ' ') + "]"},
        {"a gzip bomb", {{"Content-Encoding", "gzip"}}, gzip_bomb},
    };
    auto cache = std::make_shared<ResponseCache>();
    TransportConfig config;
    config.api_base_url = fake_.base_url();
    config.token = "ghp_secret";
    GithubTransport transport(config, http_, clock_, sleeper_, cache);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.clear_requests();
        fake_.add_fault({"/user", "", 200, c.headers, std::move(c.body), 1});
        try {
            transport.get("/user");
            ADD_FAILURE() << "expected a refusal";
        } catch (const GithubError& error) {
            EXPECT_EQ(error.what(), sentence);
        }
        EXPECT_EQ(fake_.requests().size(), 1u);
        EXPECT_EQ(cache->size(), 0u);
    }
}

TEST(ResponseCacheBudget, KeepsWithinItsBytesOldestFirst) {
    ResponseCache cache(100, 1000);
    auto entry = [](std::size_t bytes) { return ResponseCache::Entry{"e", std::string(bytes - 1, 'x'), ""}; };
    cache.store("a", entry(400));
    cache.store("b", entry(400));
    EXPECT_EQ(cache.bytes(), 802u);
    cache.store("c", entry(400));  // "a" goes to make room
    EXPECT_FALSE(cache.find("a"));
    EXPECT_TRUE(cache.find("b") && cache.find("c"));
    EXPECT_LE(cache.bytes(), 1000u);
    cache.store("huge", entry(5000));  // larger than the whole budget: not kept, nothing evicted
    EXPECT_FALSE(cache.find("huge"));
    EXPECT_TRUE(cache.find("b") && cache.find("c"));
    cache.store("b", entry(10));  // a replaced entry gives its bytes back
    EXPECT_EQ(cache.bytes(), 401u + 11u);
}

TEST(RepositoryPath, EncodesEachNameAsOnePathSegment) {
    EXPECT_EQ(repository_path("octo-org", "hello.world"), "/repos/octo-org/hello.world");
    EXPECT_EQ(repository_path("a/b", "c?d#e"), "/repos/a%2Fb/c%3Fd%23e");
    EXPECT_EQ(repository_path("..", "."), "/repos/%2E%2E/%2E");
    EXPECT_EQ(repository_path("o", "n%2F"), "/repos/o/n%252F");
}

TEST(NextPageLink, ReadsRelNext) {
    EXPECT_EQ(next_page_link(R"(<https://a/x?page=2>; rel="next", <https://a/x?page=5>; rel="last")"),
              std::optional<std::string>("https://a/x?page=2"));
    EXPECT_EQ(next_page_link(R"(<https://a/x?page=1>; rel="prev", <https://a/x?page=3>; rel="next")"),
              std::optional<std::string>("https://a/x?page=3"));
    EXPECT_EQ(next_page_link(R"(<https://a/x?page=1>; rel="first")"), std::nullopt);
    EXPECT_EQ(next_page_link(""), std::nullopt);
    // A stray "<" before the address is not part of it.
    EXPECT_EQ(next_page_link(R"(<junk <https://a/x?page=4>; rel="next")"),
              std::optional<std::string>("https://a/x?page=4"));
    EXPECT_EQ(next_page_link(R"(<https://a/x?page=1>; rel="prev", <<https://a/x?page=6>; rel="next")"),
              std::optional<std::string>("https://a/x?page=6"));
}

}  // namespace
}  // namespace quorvane::github
