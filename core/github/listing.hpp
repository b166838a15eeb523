#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/github/detail.hpp"
#include "core/github/transport.hpp"
#include "core/util/clock.hpp"
#include "core/util/json.hpp"

namespace quorvane::github {

inline constexpr std::size_t kOpenPerRepository = 200;
inline constexpr std::size_t kClosedPerRepository = 20;
inline constexpr long long kClosedLookBackDays = 30;
inline constexpr std::size_t kSearchResults = 20;
inline constexpr std::size_t kRepositoriesAtOnce = 4;
inline constexpr std::size_t kDetailsAtOnce = 8;
inline constexpr std::size_t kBatchSize = 8;
inline constexpr std::size_t kBatchesAtOnce = 8;

// Key: repository full name, "#", number. Value: the stored GitHub update
// time of that pull request.
using KnownVersions = std::map<std::string, std::string>;

// Called as pull-request details arrive: how many of those the listing
// fetches have been fetched. Called one call at a time.
using DetailProgress = std::function<void(std::size_t done, std::size_t total)>;

struct ListingOptions {
    std::optional<std::string> search_query{};
    std::optional<KnownVersions> known_versions{};
    DetailProgress on_detail_progress{};
};

// What a listing needs besides the transport.
struct ListingScope {
    std::vector<std::string> repositories;  // as configured
    std::string web_base_url = std::string(accounts::kPublicWebBaseUrl);
};

// Turns the board filter into GitHub search text: pull requests only, and
// restricted to the configured repositories unless the query names its own
// repo:, org: or user: scope. Throws Error for issue queries.
std::string rewrite_search_query(std::string_view query, const std::vector<std::string>& repositories);

// Per repository, the 200 oldest open and the 20 most recently closed (last
// 30 days) pull requests, with detail for those newer than the known version.
std::vector<Json> list_by_repository(GithubTransport& transport, const ListingScope& scope, const Clock& clock,
                                     const KnownVersions& known, const DetailProgress& progress = {});

// The first 20 search results in configured repositories, with detail
// fetched in batches for those newer than the known version.
std::vector<Json> list_by_search(GithubTransport& transport, const ListingScope& scope, const std::string& query,
                                 const KnownVersions& known, const DetailProgress& progress = {});

}  // namespace quorvane::github
