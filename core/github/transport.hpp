#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/accounts/github_settings.hpp"
#include "core/platform/http.hpp"
#include "core/util/clock.hpp"
#include "core/util/error.hpp"
#include "core/util/json.hpp"

namespace quorvane::github {

// The GraphQL address that belongs to an API base address: an Enterprise
// base ("https://host/api/v3") answers GraphQL at the same host's
// "/api/graphql"; every other base (the public endpoint, a loopback fake)
// at "<base>/graphql".
std::string graphql_url_for(std::string_view api_base_url);

// Sees each answer GitHub sent (not attempts that got none) with the quota it
// counts against: "rest", "search" or "graphql". Called on the requesting
// thread, possibly on several at once.
using ResponseObserver = std::function<void(std::string_view resource, const platform::HttpResponse& response)>;

// What the transport needs, and nothing of the settings record: the caller
// has already chosen the address (canonical settings address, or a testing
// fake) and read the token.
struct TransportConfig {
    std::string api_base_url = std::string(accounts::kPublicApiBaseUrl);  // without a trailing "/"
    std::string graphql_url;                                              // empty: graphql_url_for(api_base_url)
    std::string token;
    Milliseconds attempt_timeout{15000};
    std::size_t max_in_flight = 10;
    Milliseconds graphql_gap{1000};
    Milliseconds search_gap{2000};
    ResponseObserver on_response = {};
};

// A request that failed after the transport's retries. The sentence never
// contains the token.
class GithubError : public Error {
public:
    GithubError(long status, const std::string& sentence) : Error(sentence), status_(status) {}
    long status() const { return status_; }

private:
    long status_;
};

using QueryParameters = std::vector<std::pair<std::string, std::string>>;

class ResponseCacheBacking;

// Remembered answers for conditional requests: GitHub does not count a
// "304 Not Modified" against the rate limit. Keyed by the request address and
// a fingerprint of the token, so one token never sees another's answer.
// Bounded in entries and in bytes; the oldest entries go first, and an
// answer larger than the whole budget is not remembered. Thread safe.
class ResponseCache {
public:
    struct Entry {
        std::string etag;
        std::string body;
        std::string link;
        std::size_t bytes() const;
    };

    static constexpr std::size_t kDefaultByteBudget = 64u << 20;

    explicit ResponseCache(std::size_t capacity = 4096, std::size_t byte_budget = kDefaultByteBudget)
        : capacity_(capacity), byte_budget_(byte_budget) {}
    // The one cache every production transport shares for the life of the process.
    static std::shared_ptr<ResponseCache> process_wide();

    // Remembered answers are also kept by `backing`, so they outlive the
    // process: the first sync after a start costs only 304s when nothing
    // changed. Call before the cache is shared.
    void set_backing(std::shared_ptr<ResponseCacheBacking> backing);

    std::optional<Entry> find(const std::string& key) const;
    void store(const std::string& key, Entry entry);
    // Forgets every answer, the backing's included (the GitHub settings
    // changed: the answers may belong to another account or host).
    void clear();
    std::size_t size() const;
    std::size_t bytes() const;  // keys included

private:
    void remember(const std::string& key, Entry entry) const;  // REQUIRES: mutex_ held

    std::size_t capacity_;
    std::size_t byte_budget_;
    std::shared_ptr<ResponseCacheBacking> backing_;
    mutable std::size_t bytes_ = 0;
    mutable std::mutex mutex_;
    mutable std::list<std::string> order_;
    mutable std::unordered_map<std::string, std::pair<Entry, std::list<std::string>::iterator>> entries_;
};

// Keeps remembered answers beyond the process. Thread safe; failures are the
// backing's to log (a lost answer only costs a full read).
class ResponseCacheBacking {
public:
    virtual ~ResponseCacheBacking() = default;
    virtual std::optional<ResponseCache::Entry> load(const std::string& key) = 0;
    virtual void save(const std::string& key, const ResponseCache::Entry& entry) = 0;
    virtual void clear() = 0;
};

// Start gates shared by all requests of one transport: at most
// `max_in_flight` exchanges at once, GraphQL starts `graphql_gap` apart and
// search starts `search_gap` apart. Gaps are waited through the Sleeper and
// measured on the Clock. Thread safe.
class RequestPacer {
public:
    enum class Kind { Rest, Search, Graphql };

    class Slot {
    public:
        explicit Slot(RequestPacer& pacer) : pacer_(&pacer) {}
        Slot(Slot&& other) noexcept : pacer_(std::exchange(other.pacer_, nullptr)) {}
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        Slot& operator=(Slot&&) = delete;
        ~Slot();

    private:
        RequestPacer* pacer_;
    };

    RequestPacer(Clock& clock, Sleeper& sleeper, std::size_t max_in_flight, Milliseconds graphql_gap,
                 Milliseconds search_gap);
    // Blocks until the request may start; the slot is held for one attempt.
    Slot start(Kind kind);

private:
    void release();
    void wait_gap(std::mutex& gate, std::optional<TimePoint>& last_start, Milliseconds gap);

    Clock& clock_;
    Sleeper& sleeper_;
    std::size_t max_in_flight_;
    Milliseconds graphql_gap_;
    Milliseconds search_gap_;
    std::mutex slots_mutex_;
    std::condition_variable slots_freed_;
    std::size_t in_flight_ = 0;
    std::mutex graphql_gate_;
    std::optional<TimePoint> last_graphql_start_;
    std::mutex search_gate_;
    std::optional<TimePoint> last_search_start_;
};

// The request primitive and page iterator for GitHub's REST and GraphQL
// APIs: authentication, time-out per attempt, transient-failure retries
// (1, 4 and 9 s), rate-limit waits (at most two per request), pacing, and
// conditional requests for REST reads. Thread safe; one transport serves all
// workers of a listing.
class GithubTransport {
public:
    GithubTransport(TransportConfig config, std::shared_ptr<platform::HttpClient> http, Clock& clock, Sleeper& sleeper,
                    std::shared_ptr<ResponseCache> cache = ResponseCache::process_wide());

    // GET of one resource; `path` starts with "/" and is relative to the base.
    // Throws GithubError.
    Json get(std::string_view path, const QueryParameters& query = {});

    // Reads a REST list page by page ("per_page" 100 unless `query` sets it),
    // following the Link header's rel="next" until there is none or `visit`
    // returns false. Throws GithubError.
    void for_each_page(std::string_view path, QueryParameters query,
                       const std::function<bool(const Json& page)>& visit);

    // POSTs {"query", "variables"} to the GraphQL address and returns the whole
    // answer (`data` and any `errors`), so callers can read partial answers.
    // Throws GithubError when the answer carries errors and no `data`.
    Json graphql(const std::string& document, const Json& variables);

    const TransportConfig& config() const { return config_; }

private:
    struct Answer {
        Json body;
        std::string link;
    };
    Answer exchange(RequestPacer::Kind kind, const std::string& method, const std::string& url, const std::string& body,
                    const std::string& description);

    TransportConfig config_;
    std::shared_ptr<platform::HttpClient> http_;
    Clock& clock_;
    Sleeper& sleeper_;
    std::shared_ptr<ResponseCache> cache_;
    std::string cache_prefix_;
    RequestPacer pacer_;
};

// "/repos/OWNER/NAME" with both names percent-encoded as path segments, so a
// stored name can never step into another path ("..", "/", "?", "#").
std::string repository_path(std::string_view owner, std::string_view name);

// Exposed for tests: the rel="next" address of a Link header, if any.
std::optional<std::string> next_page_link(std::string_view link_header);

}  // namespace quorvane::github
