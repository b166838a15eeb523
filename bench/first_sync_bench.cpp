// First-sync benchmark: 200 open pull requests of one repository on the fake
// GitHub, listed and read with their detail by the real client, with GitHub's
// pacing (GraphQL requests 1 s apart) on a simulated clock. Prints the
// requests made by kind, the GraphQL points they cost by GitHub's formula and
// the simulated time the user waits before the board can show anything.
#include <cstdio>
#include <memory>

#include "core/github/client.hpp"
#include "core/github/detail.hpp"
#include "core/util/time.hpp"
#include "tests/fakes/fake_github.hpp"

int main() {
    using namespace quorvane;
    constexpr int kPullRequests = 200;
    // Per pull request, the fragment's connection requests (each of the 50
    // threads asks for its comments): 61; GitHub bills 1 point per 100.
    constexpr long long kConnectionRequestsPerPullRequest = 61;

    auto fixtures = testing::GithubFixtures::load(QUORVANE_FIXTURES_DIR "/github");
    testing::FakeGithub fake;
    fake.set_user(fixtures.user);
    for (int number = 1; number <= kPullRequests; ++number)
        fake.put_pull_request("octo/widgets",
                              testing::make_fake_pull_request(fixtures, "octo/widgets", number, "open",
                                                              "2026-11-01T00:00:00Z", "2026-12-01T00:00:00Z"));
    const TimePoint start = *parse_iso_time("2026-12-10T00:00:00Z");
    ManualClock clock(start);
    ManualSleeper sleeper(clock);
    github::GithubClientOptions options;
    options.token = "ghp_bench";
    options.repositories = {"octo/widgets"};
    options.testing_api_base = fake.base_url();
    auto client = github::GithubClient::create(options, std::make_shared<platform::CurlHttpClient>(), clock, sleeper,
                                               std::make_shared<github::ResponseCache>());
    auto snapshots = client->list_pull_requests({});

    auto count = [&](auto predicate) { return fake.count(predicate); };
    const std::size_t batched = count([](const auto& r) { return r.operation == "BatchedFacts"; });
    const std::size_t single = count([](const auto& r) { return r.operation == "ReviewThreads"; });
    const std::size_t rest = count([](const auto& r) { return r.path != "/graphql"; });
    long long points = 0;
    for (const auto& request : fake.requests()) {
        if (request.operation == "BatchedFacts")
            points += (kConnectionRequestsPerPullRequest * static_cast<long long>(github::kDetailBatchSize) + 99) / 100;
        else if (request.operation == "ReviewThreads")
            points += 1;
    }
    const double simulated_s = std::chrono::duration<double>(clock.now() - start).count();
    const std::size_t graphql = batched + single;
    std::printf("first sync of %d open pull requests: %zu snapshots\n", kPullRequests, snapshots.size());
    std::printf("  GraphQL requests %zu (%zu batched, %zu single), REST requests %zu\n", graphql, batched, single,
                rest);
    std::printf("  GraphQL points about %lld (of 5,000 an hour); simulated time %.1f s\n", points, simulated_s);
    const bool met = graphql <= 25 && simulated_s <= 30;
    std::printf("  goal at most 25 GraphQL requests and 30 s: %s\n", met ? "met" : "NOT met");
    return snapshots.size() == kPullRequests && met ? 0 : 1;
}
