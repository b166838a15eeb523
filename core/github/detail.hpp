#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/github/facts.hpp"
#include "core/github/queries.hpp"
#include "core/github/transport.hpp"
#include "core/util/json.hpp"

namespace quorvane::github {

struct PullRequestLookup {
    std::string repository;  // "owner/name"
    long long number = 0;
};

enum class ReviewBodies { Keep, Strip };

// Splits "owner/name" at the first "/"; nothing when either part is empty.
std::optional<std::pair<std::string, std::string>> split_repository(std::string_view repository);

// The snapshot's `repository` member: full name as given, the web address
// on `web_base_url`, and the owner part as owner login.
Json repository_record(const std::string& full_name, std::string_view web_base_url = accounts::kPublicWebBaseUrl);

// `merged` from the item's own `merged`, else whether `merged_at` is set;
// the three size members from the detail's size where the item lacks them.
Json complete_listed_pull_request(Json item, const PullRequestDetail& detail);

// A full snapshot: repository, pull_request, reviews (an empty list when the
// detail has none), then the detail's optional members in their fixed order.
// The snapshot member naming why a pull request's detail could not be read.
inline constexpr std::string_view kUnreadableMember = "detail_unreadable";

Json make_snapshot(Json repository, Json pull_request, const PullRequestDetail& detail, ReviewBodies bodies);

// A listing-only snapshot: repository, pull_request, unchanged true.
Json make_unchanged_snapshot(Json repository, Json pull_request);

// Everything GraphQL (and, past the first hundred, REST) says about one pull
// request: up to 40 thread pages, REST reviews when more than 100, REST
// conversation comments (at most 10 pages) when more than 100; a failed
// comment follow-up only leaves the comments out. Never throws: any other
// failure gives an empty detail.
// Pull requests read per batched detail request, and batches at once. Ten
// pull requests cost about 33,000 nodes and 6 points of GitHub's GraphQL
// budget (limits: 500,000 nodes per request, 5,000 points per hour).
inline constexpr std::size_t kDetailBatchSize = 10;
inline constexpr std::size_t kDetailBatchesAtOnce = 4;

// The detail of many pull requests, `kDetailBatchSize` per GraphQL request;
// only a pull request with more than one page of review threads (or more
// than a hundred reviews or comments) costs further requests. One the batch
// does not answer is read on its own, so each ends as `fetch_detail` would
// leave it. `fetched` is told how many were done after each batch.
std::vector<PullRequestDetail> fetch_details(GithubTransport& transport, const std::vector<BatchLookup>& lookups,
                                             const std::function<void(std::size_t)>& fetched = {});

PullRequestDetail fetch_detail(GithubTransport& transport, const std::string& owner, const std::string& name,
                               long long number);

// One pull request as a full snapshot; nothing when the repository text has
// no owner or name, or when GitHub answers 404. Other failures throw GithubError.
std::optional<Json> fetch_pull_request_snapshot(GithubTransport& transport, const PullRequestLookup& lookup,
                                                ReviewBodies bodies,
                                                std::string_view web_base_url = accounts::kPublicWebBaseUrl);

// The changed files of a pull request (at most 3 pages of 100): path,
// status, additions, deletions, optional patch. Nothing when the repository
// text has no owner or name, or on 404. Other failures throw GithubError.
std::optional<Json> fetch_changed_files(GithubTransport& transport, const PullRequestLookup& lookup);

}  // namespace quorvane::github
