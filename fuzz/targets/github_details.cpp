// GitHub's GraphQL detail answers (batched, then per pull request with
// thread pages and REST follow-ups), made into snapshots and normalised.
#include "core/github/detail.hpp"
#include "core/util/error.hpp"
#include "github_support.hpp"

using namespace quorvane;
using namespace quorvane::fuzz;

// Plays the input back as scripted GitHub answers to a detail fetch for three pull requests,
// builds a snapshot from each detail and hands all of them to check_snapshots. An Error from the
// fetch is an accepted outcome and ends the run; the steps after it have no such handler.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silence_logs();
    GithubHarness harness(text_of(data, size));
    const std::vector<github::BatchLookup> lookups{{"octo", "repo", 1}, {"octo", "repo", 2}, {"octo", "repo", 3}};
    std::vector<github::PullRequestDetail> details;
    try {
        details = github::fetch_details(harness.transport, lookups);
    } catch (const Error&) {
        return 0;
    }
    require(details.size() == lookups.size(), "fetch_details: not one detail per pull request");
    std::vector<Json> snapshots;
    // Details are paired with lookups by position, so the size check has to come first: a surplus
    // detail would index past the end of lookups.
    for (size_t index = 0; index < details.size(); ++index) {
        // The listed fields are fixed; index 1 gives number 2 and an address ending in /pull/2.
        Json pull_request{{"number", lookups[index].number},
                          {"title", "listed"},
                          {"html_url", "https://github.com/octo/repo/pull/" + std::to_string(lookups[index].number)},
                          {"updated_at", "2026-01-01T00:00:00Z"},
                          {"created_at", "2025-12-01T00:00:00Z"},
                          {"state", "open"}};
        snapshots.push_back(github::make_snapshot(github::repository_record("octo/repo"),
                                                  github::complete_listed_pull_request(pull_request, details[index]),
                                                  details[index], github::ReviewBodies::Keep));
    }
    check_snapshots(snapshots, "octo/repo");
    return 0;
}
