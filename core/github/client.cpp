/*
 * Sets up access to GitHub and answers questions about the viewer and the configured repositories.
 * Creation picks and checks the API and web addresses before anything is built, so a refused
 * address throws and leaves no client. After that the methods share one transport and one scope:
 * listings go by search or by repository, and single lookups are first checked against the
 * configured list.
 */
#include "core/github/client.hpp"

#include <algorithm>
#include <cctype>

#include "core/util/error.hpp"
#include "core/util/text.hpp"

namespace quorvane::github {

namespace {

bool is_loopback_fake(const std::string& address) {
    const std::string loopback = "http://127.0.0.1:";
    if (address.rfind(loopback, 0) != 0 || address.size() == loopback.size()) return false;
    size_t digits = loopback.size();
    while (digits < address.size() && std::isdigit(static_cast<unsigned char>(address[digits]))) ++digits;
    return digits > loopback.size() && (digits == address.size() || address[digits] == '/');
}

bool is_https(const std::string& address) {
    return address.rfind("https://", 0) == 0 && address.size() > 8;
}

std::string checked_testing_address(const std::string& option, const std::string& address) {
    // A file:// web base points clone addresses at local test repositories.
    bool file_root = option == "--github-web-base" && address.rfind("file:///", 0) == 0;
    if (!is_loopback_fake(address) && !is_https(address) && !file_root)
        throw Error("The option " + option + " accepts only http://127.0.0.1:PORT or an https address.");
    std::string trimmed = address;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
    return trimmed;
}

}  // namespace

std::unique_ptr<GithubClient> GithubClient::create(GithubClientOptions options,
                                                   std::shared_ptr<platform::HttpClient> http, Clock& clock,
                                                   Sleeper& sleeper, std::shared_ptr<ResponseCache> cache) {
    TransportConfig config;
    // A testing address wins over the settings. If neither is given, the configuration keeps its
    // own default address.
    if (!options.testing_api_base.empty()) {
        config.api_base_url = checked_testing_address("--github-api-base", options.testing_api_base);
    } else if (options.api_base_url && !options.api_base_url->empty()) {
        // The settings hand over their canonical address; only https ever
        // carries the token outside the machine.
        if (!is_https(*options.api_base_url)) throw Error("GitHub API base URL must be a valid HTTPS URL.");
        config.api_base_url = *options.api_base_url;
    }
    config.token = options.token;
    config.attempt_timeout = options.attempt_timeout;
    config.on_response = options.on_response;
    std::string web_base = options.testing_web_base.empty()
                               ? std::string(accounts::kPublicWebBaseUrl)
                               : checked_testing_address("--github-web-base", options.testing_web_base);
    // The options are moved only now, after the configuration and web base have been read from
    // them.
    return std::unique_ptr<GithubClient>(new GithubClient(std::move(options), std::move(config), std::move(web_base),
                                                          std::move(http), clock, sleeper, std::move(cache)));
}

GithubClient::GithubClient(GithubClientOptions options, TransportConfig config, std::string web_base,
                           std::shared_ptr<platform::HttpClient> http, Clock& clock, Sleeper& sleeper,
                           std::shared_ptr<ResponseCache> cache)
    : options_(std::move(options)),
      clock_(clock),
      transport_(std::move(config), std::move(http), clock, sleeper, std::move(cache)) {
    // Reads the member, not the parameter, whose contents have already been moved away.
    scope_.repositories = options_.repositories;
    scope_.web_base_url = std::move(web_base);
}

bool GithubClient::is_configured(const std::string& repository) const {
    // Names must match exactly, and an empty list matches nothing.
    return std::find(options_.repositories.begin(), options_.repositories.end(), repository) !=
           options_.repositories.end();
}

std::string GithubClient::get_viewer_login() {
    Json user = transport_.get("/user");
    auto login = optional_string(user, "login");
    // A missing and an empty login are both reported as a 502 error, so callers get a usable name
    // or an exception.
    if (!login || login->empty()) throw GithubError(502, "GitHub did not say who the token belongs to.");
    return *login;
}

std::vector<Json> GithubClient::list_pull_requests(const ListingOptions& options) {
    static const KnownVersions no_versions;
    const KnownVersions& known = options.known_versions ? *options.known_versions : no_versions;
    // Trimming first means a query of only spaces counts as none and falls through to the listing
    // by repository.
    std::string query = options.search_query ? trim_ascii_space(*options.search_query) : "";
    if (!query.empty()) return list_by_search(transport_, scope_, query, known, options.on_detail_progress);
    return list_by_repository(transport_, scope_, clock_, known, options.on_detail_progress);
}

std::optional<Json> GithubClient::get_pull_request(const PullRequestLookup& lookup) {
    // A repository outside the configured list gives nothing, without a request being sent.
    if (!is_configured(lookup.repository)) return std::nullopt;
    return fetch_pull_request_snapshot(transport_, lookup, ReviewBodies::Keep, scope_.web_base_url);
}

std::optional<Json> GithubClient::list_pull_request_changed_files(const PullRequestLookup& lookup) {
    // The same check as for a single pull request, made before the transport is used.
    if (!is_configured(lookup.repository)) return std::nullopt;
    return fetch_changed_files(transport_, lookup);
}

}  // namespace quorvane::github
