#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/github/detail.hpp"
#include "core/github/listing.hpp"
#include "core/github/transport.hpp"
#include "core/platform/http.hpp"
#include "core/util/clock.hpp"
#include "core/util/json.hpp"

namespace quorvane::github {

struct GithubClientOptions {
    std::string token;
    std::vector<std::string> repositories;  // "owner/name", as configured
    // The canonical address from the settings; absent: the public endpoint.
    std::optional<std::string> api_base_url;
    // Testing only (--github-api-base / --github-web-base): a loopback fake
    // replaces the address. Empty: not set.
    std::string testing_api_base;
    std::string testing_web_base;
    Milliseconds attempt_timeout{15000};
    ResponseObserver on_response = {};
};

// The GitHub client the sync, the brief and the diff view use. One client
// serves a whole sync; it is thread safe. The token stays inside it.
class GithubClient {
public:
    // Throws Error when the address is not usable (not https, or a testing
    // address that is not a loopback fake or https).
    static std::unique_ptr<GithubClient> create(GithubClientOptions options, std::shared_ptr<platform::HttpClient> http,
                                                Clock& clock, Sleeper& sleeper,
                                                std::shared_ptr<ResponseCache> cache = ResponseCache::process_wide());

    // The login of the token's user ("GET /user"). Throws GithubError.
    std::string get_viewer_login();

    // Search mode when the trimmed search query is not empty, else the
    // per-repository mode. Snapshots in listing order. Throws Error/GithubError.
    std::vector<Json> list_pull_requests(const ListingOptions& options);

    // Only for configured repositories (exact text); otherwise nothing.
    std::optional<Json> get_pull_request(const PullRequestLookup& lookup);
    std::optional<Json> list_pull_request_changed_files(const PullRequestLookup& lookup);

    GithubTransport& transport() { return transport_; }

private:
    GithubClient(GithubClientOptions options, TransportConfig config, std::string web_base,
                 std::shared_ptr<platform::HttpClient> http, Clock& clock, Sleeper& sleeper,
                 std::shared_ptr<ResponseCache> cache);
    bool is_configured(const std::string& repository) const;

    GithubClientOptions options_;
    ListingScope scope_;
    Clock& clock_;
    GithubTransport transport_;
};

}  // namespace quorvane::github
