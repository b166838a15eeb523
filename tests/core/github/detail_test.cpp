#include "core/github/detail.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/github/queries.hpp"
#include "core/util/time.hpp"
#include "tests/fakes/fake_github.hpp"

namespace quorvane::github {
namespace {

using testing::FakeGithub;
using testing::FakeGithubRequest;
using testing::FakePullRequest;

std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> names;
    for (auto it = object.begin(); it != object.end(); ++it) names.push_back(it.key());
    return names;
}

class DetailTest : public ::testing::Test {
protected:
    DetailTest()
        : fixtures_(testing::GithubFixtures::load(QUORVANE_FIXTURES_DIR "/github")),
          clock_(from_epoch_milliseconds(1'780'000'000'000)),
          sleeper_(clock_),
          transport_(TransportConfig{fake_.base_url(), "", "ghp_secret"}, std::make_shared<platform::CurlHttpClient>(),
                     clock_, sleeper_, std::make_shared<ResponseCache>()) {}

    FakePullRequest pull(int number) {
        return testing::make_fake_pull_request(fixtures_, "octo/widgets", number, "open", "2026-01-01T00:00:00Z",
                                               "2026-01-02T00:00:00Z");
    }

    std::size_t count_path(const std::string& suffix) {
        return fake_.count([&](const FakeGithubRequest& r) {
            return r.path.size() >= suffix.size() &&
                   r.path.compare(r.path.size() - suffix.size(), suffix.size(), suffix) == 0;
        });
    }

    testing::GithubFixtures fixtures_;
    FakeGithub fake_;
    ManualClock clock_;
    ManualSleeper sleeper_;
    GithubTransport transport_;
};

TEST_F(DetailTest, ThreadPagesFollowTheEndCursor) {
    FakePullRequest big = pull(5);
    Json thread = big.node["reviewThreads"]["nodes"][0];
    big.node["reviewThreads"]["nodes"] = Json::array();
    for (int i = 0; i < 120; ++i) {
        thread["id"] = "PRRT_" + std::to_string(i);
        big.node["reviewThreads"]["nodes"].push_back(thread);
    }
    fake_.put_pull_request("octo/widgets", big);

    PullRequestDetail detail = fetch_detail(transport_, "octo", "widgets", 5);
    ASSERT_TRUE(detail.review_threads);
    ASSERT_EQ(detail.review_threads->size(), 120u);
    EXPECT_EQ((*detail.review_threads)[119]["id"], "PRRT_119");
    auto log = fake_.requests();
    ASSERT_EQ(log.size(), 3u);
    for (const auto& request : log) EXPECT_EQ(request.operation, "ReviewThreads");
}

TEST_F(DetailTest, ThreadPagesStopAtForty) {
    FakePullRequest huge = pull(6);
    Json thread = huge.node["reviewThreads"]["nodes"][0];
    huge.node["reviewThreads"]["nodes"] = Json::array();
    for (int i = 0; i < 50 * 41; ++i) huge.node["reviewThreads"]["nodes"].push_back(thread);
    fake_.put_pull_request("octo/widgets", huge);
    PullRequestDetail detail = fetch_detail(transport_, "octo", "widgets", 6);
    EXPECT_EQ(detail.review_threads->size(), 2000u);
    EXPECT_EQ(fake_.requests().size(), 40u);
}

TEST_F(DetailTest, ManyReviewsComeFromRestWithBodiesUnlessStripped) {
    FakePullRequest busy = pull(7);
    Json review = busy.node["reviews"]["nodes"][0];
    busy.node["reviews"]["nodes"] = Json::array();
    for (int i = 0; i < 150; ++i) {
        review["databaseId"] = 100 + i;
        busy.node["reviews"]["nodes"].push_back(review);
    }
    fake_.put_pull_request("octo/widgets", busy);

    auto kept = fetch_pull_request_snapshot(transport_, {"octo/widgets", 7}, ReviewBodies::Keep);
    ASSERT_TRUE(kept);
    ASSERT_EQ((*kept)["reviews"].size(), 150u);
    EXPECT_EQ((*kept)["reviews"][149]["body"], "Review 249 body");
    EXPECT_EQ(count_path("/reviews"), 2u);  // two REST pages of 100

    auto stripped = fetch_pull_request_snapshot(transport_, {"octo/widgets", 7}, ReviewBodies::Strip);
    ASSERT_EQ((*stripped)["reviews"].size(), 150u);
    EXPECT_FALSE((*stripped)["reviews"][0].contains("body"));
}

TEST_F(DetailTest, ManyCommentsComeFromRestAndAFailedFollowUpLeavesThemUnknown) {
    FakePullRequest chatty = pull(8);
    Json comment = chatty.node["comments"]["nodes"][0];
    chatty.node["comments"]["nodes"] = Json::array();
    for (int i = 0; i < 130; ++i) {
        comment["databaseId"] = 5000 + i;
        comment["id"] = "IC_" + std::to_string(i);
        comment["body"] = i == 3 ? "   " : "comment " + std::to_string(i);
        chatty.node["comments"]["nodes"].push_back(comment);
    }
    fake_.put_pull_request("octo/widgets", chatty);

    PullRequestDetail detail = fetch_detail(transport_, "octo", "widgets", 8);
    ASSERT_TRUE(detail.issue_comments);
    EXPECT_EQ(detail.issue_comments->size(), 129u);
    EXPECT_EQ((*detail.issue_comments)[0]["author"], (Json{{"login", "hubot"}}));
    EXPECT_EQ((*detail.issue_comments)[0]["url"], "https://github.com/octo/widgets/pull/1347#issuecomment-1000");

    fake_.add_fault({"/repos/octo/widgets/issues/8/comments", "", 403, {}, R"({"message":"Forbidden"})", -1});
    detail = fetch_detail(transport_, "octo", "widgets", 8);
    EXPECT_FALSE(detail.issue_comments);
    EXPECT_TRUE(detail.pull_request);
    EXPECT_TRUE(detail.review_threads);
}

TEST_F(DetailTest, CommentFollowUpReadsAtMostTenPages) {
    FakePullRequest flood = pull(9);
    Json comment = flood.node["comments"]["nodes"][0];
    flood.node["comments"]["nodes"] = Json::array();
    for (int i = 0; i < 1150; ++i) flood.node["comments"]["nodes"].push_back(comment);
    fake_.put_pull_request("octo/widgets", flood);
    PullRequestDetail detail = fetch_detail(transport_, "octo", "widgets", 9);
    EXPECT_EQ(detail.issue_comments->size(), 1000u);
    EXPECT_EQ(count_path("/comments"), 10u);
}

TEST_F(DetailTest, HiddenPullRequestFallsBackToTheRestRead) {
    FakePullRequest hidden = testing::make_fake_pull_request(fixtures_, "octo/widgets", 10, "merged",
                                                             "2026-01-01T00:00:00Z", "2026-01-03T00:00:00Z");
    fake_.put_pull_request("octo/widgets", hidden);
    fake_.hide_from_graphql("octo/widgets", 10);

    EXPECT_TRUE(fetch_detail(transport_, "octo", "widgets", 10).empty());
    auto snapshot = fetch_pull_request_snapshot(transport_, {"octo/widgets", 10}, ReviewBodies::Strip);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(keys(*snapshot), (std::vector<std::string>{"repository", "pull_request", "reviews"}));
    EXPECT_EQ((*snapshot)["reviews"], Json::array());
    EXPECT_EQ((*snapshot)["pull_request"]["merged"], true);
    EXPECT_EQ((*snapshot)["pull_request"]["mergeable_state"], "clean");
    EXPECT_EQ((*snapshot)["repository"], Json::parse(R"({"full_name":"octo/widgets",
        "html_url":"https://github.com/octo/widgets","owner":{"login":"octo"}})"));
}

TEST_F(DetailTest, SnapshotMembersInOrderAndMissingOnesAreNothing) {
    fake_.put_pull_request("octo/widgets", pull(11));
    auto snapshot = fetch_pull_request_snapshot(transport_, {"octo/widgets", 11}, ReviewBodies::Keep);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(keys(*snapshot), (std::vector<std::string>{"repository", "pull_request", "reviews", "review_requests",
                                                         "review_threads", "issue_comments", "commits",
                                                         "status_check_rollup", "review_decision", "check_runs"}));

    EXPECT_FALSE(fetch_pull_request_snapshot(transport_, {"octo/widgets", 404}, ReviewBodies::Keep));
    EXPECT_FALSE(fetch_pull_request_snapshot(transport_, {"octo/", 11}, ReviewBodies::Keep));
    EXPECT_FALSE(fetch_pull_request_snapshot(transport_, {"widgets", 11}, ReviewBodies::Keep));
}

TEST_F(DetailTest, GraphqlFailureGivesAnEmptyDetailAndRestFailuresReachTheCaller) {
    fake_.put_pull_request("octo/widgets", pull(12));
    fake_.add_fault({"/graphql", "", 502, {}, R"({"message":"Bad Gateway"})", -1});
    EXPECT_TRUE(fetch_detail(transport_, "octo", "widgets", 12).empty());
    EXPECT_EQ(sleeper_.total_slept(), Milliseconds(14000));

    fake_.add_fault({"/repos/octo/widgets/pulls/12", "", 401, {}, R"({"message":"Bad credentials"})", -1});
    try {
        fetch_pull_request_snapshot(transport_, {"octo/widgets", 12}, ReviewBodies::Keep);
        FAIL() << "expected a failure";
    } catch (const GithubError& error) {
        EXPECT_EQ(error.status(), 401);
    }
}

TEST_F(DetailTest, ChangedFilesReadAtMostThreePages) {
    FakePullRequest wide = pull(13);
    for (int i = 0; i < 350; ++i) {
        Json file = {{"filename", "src/f" + std::to_string(i) + ".cpp"},
                     {"status", "added"},
                     {"additions", i},
                     {"deletions", 0},
                     {"patch", "@@ -0,0 +1 @@"}};
        if (i == 1) file = {{"filename", "bare.txt"}};
        if (i == 2) file = {{"status", "removed"}};
        wide.files.push_back(file);
    }
    fake_.put_pull_request("octo/widgets", wide);
    auto files = fetch_changed_files(transport_, {"octo/widgets", 13});
    ASSERT_TRUE(files);
    EXPECT_EQ(files->size(), 299u);
    EXPECT_EQ((*files)[1], (Json{{"path", "bare.txt"}, {"status", "modified"}, {"additions", 0}, {"deletions", 0}}));
    EXPECT_EQ(count_path("/files"), 3u);
    EXPECT_FALSE(fetch_changed_files(transport_, {"octo/widgets", 999}));
    EXPECT_FALSE(fetch_changed_files(transport_, {"nobody", 13}));
}

TEST_F(DetailTest, BatchedDetailEndsEachPullRequestAsTheSingleReadWould) {
    FakePullRequest threads = pull(3);
    Json thread = threads.node["reviewThreads"]["nodes"][0];
    threads.node["reviewThreads"]["nodes"] = Json::array();
    for (int i = 0; i < 60; ++i) {
        thread["id"] = "PRRT_" + std::to_string(i);
        threads.node["reviewThreads"]["nodes"].push_back(thread);
    }
    for (int number : {1, 2, 4}) fake_.put_pull_request("octo/widgets", pull(number));
    fake_.put_pull_request("octo/widgets", threads);
    fake_.hide_from_graphql("octo/widgets", 2);  // missing
    fake_.refuse_in_graphql("octo/widgets", 4, "FORBIDDEN", "Resource not accessible by integration");

    const std::vector<BatchLookup> lookups = {
        {"octo", "widgets", 1}, {"octo", "widgets", 2}, {"octo", "widgets", 3}, {"octo", "widgets", 4}};
    auto as_text = [](const PullRequestDetail& detail) {
        return make_snapshot(Json::object(), Json::object(), detail, ReviewBodies::Keep).dump();
    };
    std::vector<std::string> alone;
    for (const auto& lookup : lookups)
        alone.push_back(as_text(fetch_detail(transport_, lookup.owner, lookup.name, lookup.number)));

    fake_.clear_requests();
    std::size_t reported = 0;
    auto batched = fetch_details(transport_, lookups, [&](std::size_t count) { reported += count; });
    ASSERT_EQ(batched.size(), lookups.size());
    for (std::size_t i = 0; i < lookups.size(); ++i)
        EXPECT_EQ(as_text(batched[i]), alone[i]) << "#" << lookups[i].number;
    EXPECT_EQ(reported, lookups.size());
    EXPECT_FALSE(batched[1].unreadable);
    EXPECT_EQ(batched[3].unreadable, "Resource not accessible by integration");
    EXPECT_EQ(batched[2].review_threads->size(), 60u);

    // One batch; then the second thread page of #3 and a read of its own for
    // each pull request the batch could not answer.
    auto operations = [&](const std::string& name) {
        return fake_.count([&](const FakeGithubRequest& r) { return r.operation == name; });
    };
    EXPECT_EQ(operations("BatchedFacts"), 1u);
    EXPECT_EQ(operations("ReviewThreads"), 3u);
}

// GitHub's published limits: nodes = the sum over connections of the product
// of first/last along their path (at most 500,000 per request); cost = the
// number of connection requests (a connection under a list counts once per
// parent) divided by 100, at least 1, against 5,000 points an hour.
struct QueryCost {
    long long nodes = 0;
    long long requests = 0;
};

QueryCost fragment_cost(const std::string& fragment) {
    QueryCost cost;
    std::vector<long long> multipliers{1};
    std::optional<long long> connection;  // the size of the field whose selection opens next
    for (std::size_t i = 0; i < fragment.size(); ++i) {
        if (fragment[i] == '(') {
            std::size_t close = fragment.find(')', i);
            std::string arguments = fragment.substr(i, close - i);
            for (std::string word : {"first:", "last:"})
                if (auto at = arguments.find(word); at != std::string::npos)
                    connection = std::stoll(arguments.substr(at + word.size()));
            i = close;
        } else if (fragment[i] == '{') {
            long long parent = multipliers.back();
            if (connection) {
                cost.nodes += parent * *connection;
                cost.requests += parent;
            }
            multipliers.push_back(parent * connection.value_or(1));
            connection.reset();
        } else if (fragment[i] == '}') {
            multipliers.pop_back();
        }
    }
    return cost;
}

TEST(DetailBatchCost, StaysWellInsideGithubsNodeAndPointLimits) {
    std::string fragment = kPullRequestFactsFragment;
    QueryCost one = fragment_cost(fragment.substr(fragment.find('{')));
    // labels, assignees, review requests, recent commits, timeline, reviews,
    // comments and threads of 100/100/100/30/100/100/100/50, checks of the
    // last commit (1 and 100) and 50 comments in each of 50 threads.
    EXPECT_EQ(one.nodes, 100 + 100 + 100 + 1 + 100 + 30 + 100 + 100 + 100 + 50 + 50 * 50);
    EXPECT_EQ(one.requests, 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 50);

    const long long batch_nodes = one.nodes * static_cast<long long>(kDetailBatchSize);
    const long long batch_points =
        std::max<long long>(1, (one.requests * static_cast<long long>(kDetailBatchSize) + 99) / 100);
    EXPECT_LE(batch_nodes, 500'000 / 10);
    EXPECT_LE(batch_points, 10);
    // A first sync of 200 open pull requests in batches stays far below the
    // hourly budget.
    EXPECT_LE(batch_points * 200 / static_cast<long long>(kDetailBatchSize), 5'000 / 20);
}

}  // namespace
}  // namespace quorvane::github
