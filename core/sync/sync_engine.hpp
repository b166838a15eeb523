#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/github/credentials.hpp"
#include "core/github/transport.hpp"
#include "core/platform/http.hpp"
#include "core/store/store.hpp"
#include "core/util/clock.hpp"
#include "core/util/json.hpp"

namespace quorvane::sync {

inline constexpr const char* kRunSource = "desktop-settings";
inline constexpr long long kFreshnessWindowMs = 300 * 1000;
inline constexpr long long kFailureHoldMs = 60 * 1000;

enum class SyncStatus { Synced, AlreadyFresh, NoCredentials };
std::string_view to_text(SyncStatus status);

struct SyncResult {
    SyncStatus status = SyncStatus::Synced;
    // Pull requests listed but whose detail could not be read in the run
    // that answered (GraphQL error, permission, time-out).
    long long unreadable_pull_requests = 0;
};

// Called once with the run's failure, or with its result.
using SyncCompletion = std::function<void(std::exception_ptr failure, const SyncResult& result)>;

struct SyncRequest {
    std::optional<std::string> github_search_query;  // as the caller passed it
    bool force = false;
};

// What a long run reports while it works; the counts are of the current
// phase. Called on the run's own threads, one call at a time.
struct SyncProgress {
    enum class Phase { Listing, Details, Refreshing, Ingesting };
    Phase phase = Phase::Listing;
    std::size_t done = 0;
    std::size_t total = 0;
};
using ProgressListener = std::function<void(const SyncProgress&)>;

// Reduces an error message to whether it reads like a network failure, for
// which refreshing one known pull request is skipped instead of failing.
bool is_network_like_failure(std::string_view message);

// Testing addresses and transport settings the engine passes to every client.
struct SyncClientOptions {
    std::string testing_api_base;
    std::string testing_web_base;
    Milliseconds attempt_timeout{15000};
    // Remembered answers for conditional requests; empty: the process-wide
    // in-memory cache.
    std::shared_ptr<github::ResponseCache> response_cache{};
    // Sees every GitHub answer of every run (the quota left, for status).
    std::function<void(std::string_view resource, const platform::HttpResponse& response)> on_github_response = {};
};

// Decides whether a sync is needed (freshness, failure hold, a run of the
// same scope under way), runs it against GitHub and books it in sync_runs.
// The memories live as long as the engine: one start of the service.
//
// Thread safety: every method may be called from any thread.
class SyncEngine {
public:
    // REQUIRES: every reference outlives the engine.
    SyncEngine(store::Store& store, github::GithubAccount& account, Clock& clock, Sleeper& sleeper,
               std::shared_ptr<platform::HttpClient> http, SyncClientOptions client_options);

    // syncDesktopGithubData. Throws Error (or GithubError) with the run's
    // failure, the held failure, or the credential and query messages.
    SyncStatus sync(const SyncRequest& request, const ProgressListener& progress = {});
    SyncResult sync_with_result(const SyncRequest& request, const ProgressListener& progress = {});

    // The same decision without holding a thread for a run already under
    // way: a new run works on the calling thread and calls `done` before this
    // returns; a request that joins a run of the same scope returns at once,
    // and `done` is called on the run's thread when it ends.
    void sync_async(const SyncRequest& request, SyncCompletion done, const ProgressListener& progress = {});

    // getDesktopSyncStatus: the finish time of the latest successful run,
    // and how many pull requests that run could not read.
    struct LastSuccess {
        std::string finished_at;
        long long unreadable_pull_requests = 0;
    };
    std::optional<LastSuccess> last_success();
    std::optional<std::string> last_synced_at();

    // getDesktopSyncStatus: the failures since the latest successful run,
    // nothing when there are none. `failed_at` and `error` are the latest
    // failure's; `failing_since` is when the first of them happened. Counts
    // the failed runs in sync_runs and the failures no run row tells of: a
    // request that failed before its run was booked (the token, the client)
    // or a run whose failure could not be booked. A run cut short by quitting
    // is no failure.
    struct LastFailure {
        std::string failed_at;
        std::string failing_since;
        std::string error;
    };
    std::optional<LastFailure> last_failure();

    // The GitHub settings or token changed: freshness and failures no longer
    // describe the scope the next request will have.
    void forget_memories();

private:
    struct Outcome {
        std::optional<std::vector<std::string>> scope;
        bool did_sync = false;
        bool has_credentials = false;
        long long unreadable = 0;
    };
    struct Freshness {
        long long finished_ms = 0;
        std::optional<std::vector<std::string>> scope;
    };
    struct Failure {
        long long failed_ms = 0;
        std::exception_ptr error;
    };
    // A failure sync_runs does not hold; kept until the next successful run.
    struct UnbookedFailure {
        std::string first_failed_at;
        std::string failed_at;
        std::string error;
    };
    struct InFlight {
        std::uint64_t run_number = 0;
        std::vector<SyncCompletion> joined;  // called when the run ends
    };

    std::optional<Outcome> fresh_outcome(const std::string& fingerprint, const std::optional<std::string>& query);
    Outcome run(const github::GithubCredentials& credentials, const std::string& fingerprint,
                const std::optional<std::string>& query, const ProgressListener& progress);
    void remember_unbooked_failure(const std::exception_ptr& failure);
    std::string now_text() const;
    long long now_ms() const;

    store::Store& store_;
    github::GithubAccount& account_;
    Clock& clock_;
    Sleeper& sleeper_;
    std::shared_ptr<platform::HttpClient> http_;
    SyncClientOptions client_options_;

    std::mutex mutex_;  // guards the memories below
    std::map<std::string, Freshness> freshness_;
    std::map<std::string, Failure> failures_;
    std::map<std::string, InFlight> in_flight_;
    std::optional<UnbookedFailure> unbooked_failure_;
    std::uint64_t next_run_number_ = 1;
};

}  // namespace quorvane::sync
