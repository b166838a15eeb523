/*
 * Runs a pull-request sync from GitHub into the local store and answers whether the stored data is
 * current. A request passes through sync_async, which may settle it from a recent success or a
 * held failure, attach it to a run with the same fingerprint, or call run. That lists snapshots,
 * writes them and books the result in sync_runs. Concurrent requests share freshness_, failures_,
 * in_flight_ and unbooked_failure_, guarded by mutex_, which is not held while a run fetches or
 * writes. last_success and last_failure report from the booked rows, the latter adding failures
 * that never reached a row.
 */
#include "core/sync/sync_engine.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <future>
#include <set>

#include "core/accounts/scope_keys.hpp"
#include "core/github/bounded_map.hpp"
#include "core/github/client.hpp"
#include "core/github/detail.hpp"
#include "core/store/settings.hpp"
#include "core/sync/ingest.hpp"
#include "core/sync/normalize.hpp"
#include "core/util/error.hpp"
#include "core/util/ids.hpp"
#include "core/util/quit.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"

namespace quorvane::sync {

namespace {

// Rethrowing is how the stored exception's type and text are reached. The pointer must not be
// null, since std::rethrow_exception has no defined behaviour for null.
std::string message_of(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "Unknown error";
    }
}

// Decides by exception type, not by message text, and like message_of needs a non-null pointer.
bool is_quitting(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const QuitInterrupted&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Builds the key that joins snapshots to stored rows: repository "team/app" with number 12 gives
// "team/app#12". read_stored_versions and the lookup of missing pull requests in run build the
// same form, so a change here must be made there too. A number that is absent or not an integer
// becomes 0.
std::string snapshot_key(const Json& snapshot) {
    std::string full_name;
    if (const Json* repository = find_member(snapshot, "repository"))
        if (auto name = optional_string(*repository, "full_name")) full_name = *name;
    std::string number = "0";
    if (const Json* pull_request = find_member(snapshot, "pull_request"))
        if (const Json* value = find_member(*pull_request, "number"); value && value->is_number_integer())
            number = std::to_string(value->get<long long>());
    return full_name + "#" + number;
}

// Counts just a boolean true. A missing member, a text "true" or a 1 makes the snapshot count as
// changed, so it goes through write_snapshot.
bool is_unchanged_snapshot(const Json& snapshot) {
    const Json* unchanged = find_member(snapshot, "unchanged");
    return unchanged && unchanged->is_boolean() && unchanged->get<bool>();
}

// Measures the list as received, so ingested_reviews does not tell how many review rows were
// stored. A missing or non-array list counts as 0.
std::size_t review_count(const Json& snapshot) {
    const Json* reviews = find_member(snapshot, "reviews");
    return reviews && reviews->is_array() ? reviews->size() : 0;
}

// Each key in versions is also in ids. A row without an update time gives the listing no version
// to compare with, yet can still be found by its key.
struct StoredVersions {
    github::KnownVersions versions;          // rows with an update time only
    std::map<std::string, std::string> ids;  // every stored pull request
};

// The inner join leaves out pull requests without a repository row. Should two rows yield the same
// key, the one read later replaces the earlier.
StoredVersions read_stored_versions(store::StatementRunner& runner) {
    StoredVersions stored;
    auto rows = runner.select(
        "select r.full_name as full_name, p.number as number, p.id as id, p.github_updated_at as github_updated_at "
        "from pull_requests p join github_repositories r on r.id = p.repository_id");
    for (const auto& row : rows) {
        std::string key = row["full_name"].get<std::string>() + "#" + to_compact_text(row["number"]);
        if (row["github_updated_at"].is_string()) stored.versions[key] = row["github_updated_at"].get<std::string>();
        stored.ids[key] = row["id"].get<std::string>();
    }
    return stored;
}

// The counts overlap. Of five snapshots with two unchanged, and one of the other three turned down
// by write_snapshot, scanned is 5, ingested 2 and ignored 3. An unreadable snapshot is counted in
// unreadable and again as ingested or ignored.
struct RunCounts {
    long long scanned = 0;
    long long ingested = 0;
    long long ingested_reviews = 0;
    long long ignored = 0;
    long long unreadable = 0;
};

}  // namespace

std::string_view to_text(SyncStatus status) {
    switch (status) {
        case SyncStatus::Synced:
            return "synced";
        case SyncStatus::AlreadyFresh:
            return "already-fresh";
        case SyncStatus::NoCredentials:
            return "no-credentials";
    }
    // Reached just for a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new status is left out.
    return "synced";
}

// Matches on wording, not on exception type: "Request Timed Out" is lowered and then contains
// "timed out". The markers must therefore be lower case. In run a match lets one pull request be
// skipped where another error fails the whole sync.
bool is_network_like_failure(std::string_view message) {
    static const char* const kMarkers[] = {"timed out",       "timeout",     "aborted",
                                           "failed to fetch", "load failed", "network"};
    std::string text = ascii_lower(message);
    return std::any_of(std::begin(kMarkers), std::end(kMarkers),
                       [&](const char* marker) { return text.find(marker) != std::string::npos; });
}

SyncEngine::SyncEngine(store::Store& store, github::GithubAccount& account, Clock& clock, Sleeper& sleeper,
                       std::shared_ptr<platform::HttpClient> http, SyncClientOptions client_options)
    : store_(store),
      account_(account),
      clock_(clock),
      sleeper_(sleeper),
      http_(std::move(http)),
      client_options_(std::move(client_options)) {}

std::string SyncEngine::now_text() const {
    return format_iso_time(clock_.now());
}
long long SyncEngine::now_ms() const {
    return epoch_milliseconds(clock_.now());
}

// Leaves runs in progress and the unbooked failure alone. The stored success records stay as well,
// so fresh_outcome can still answer from them after this call.
void SyncEngine::forget_memories() {
    std::lock_guard lock(mutex_);
    freshness_.clear();
    failures_.clear();
}

// Looks across all fingerprints, so a sync with a search query counts as a success too. A row
// without an integer unreadable count reports 0.
std::optional<SyncEngine::LastSuccess> SyncEngine::last_success() {
    auto rows = store_.database().select(
        "select finished_at, unreadable_pull_requests from sync_runs where status = 'succeeded' "
        "and finished_at is not null order by finished_at desc limit 1");
    if (rows.empty() || !rows.front()["finished_at"].is_string()) return std::nullopt;
    const Json& unreadable = rows.front()["unreadable_pull_requests"];
    return LastSuccess{rows.front()["finished_at"].get<std::string>(),
                       unreadable.is_number_integer() ? unreadable.get<long long>() : 0};
}

std::optional<std::string> SyncEngine::last_synced_at() {
    auto last = last_success();
    if (!last) return std::nullopt;
    return last->finished_at;
}

// Combines failed rows newer than the last success with the failure held in memory. With a success
// at 10:00, rows failed at 10:05 and 10:20, and unbooked failures from 10:10 to 10:30, the result
// fails since 10:05, last failed at 10:30 and carries the unbooked error. Times are compared as
// text, so they must all keep one sortable format.
std::optional<SyncEngine::LastFailure> SyncEngine::last_failure() {
    const auto success = last_success();
    const std::string after = success ? success->finished_at : "";
    // A run cut short by quitting is booked as failed; only its sentence tells it apart.
    const Json bounds = Json::array({after, std::string(QuitInterrupted().what())});
    // Both queries share this filter so that they describe the same set of rows. The coalesce
    // keeps failed rows whose error is null: null <> $2 would be null and drop them.
    const std::string failed_after =
        " from sync_runs where status = 'failed' and finished_at > $1 and coalesce(error, '') <> $2";
    store::Database& database = store_.database();
    std::optional<LastFailure> found;
    // When two runs finished at the same time, the row inserted later is taken.
    auto latest = database.select(
        "select finished_at, error" + failed_after + " order by finished_at desc, rowid desc limit 1", bounds);
    if (!latest.empty() && latest.front()["finished_at"].is_string()) {
        // Asked just after a matching row was found, because min() over no rows yields null, which
        // could not be read as a string.
        auto first = database.select("select min(finished_at) as since" + failed_after, bounds);
        const Json& error = latest.front()["error"];
        found = LastFailure{latest.front()["finished_at"].get<std::string>(), first.front()["since"].get<std::string>(),
                            error.is_string() ? error.get<std::string>() : ""};
    }

    std::lock_guard lock(mutex_);
    if (!unbooked_failure_ || unbooked_failure_->failed_at <= after) return found;
    // If the first unbooked failure was at 09:50, a success was booked at 10:00 and the latest
    // failure came at 10:10, the failing period starts at 10:10, not 09:50.
    const UnbookedFailure& unbooked = *unbooked_failure_;
    // Another process (the CLI) may have booked a success between the two.
    const std::string since = unbooked.first_failed_at > after ? unbooked.first_failed_at : unbooked.failed_at;
    if (!found) return LastFailure{unbooked.failed_at, since, unbooked.error};
    found->failing_since = std::min(found->failing_since, since);
    if (unbooked.failed_at >= found->failed_at) {
        found->failed_at = unbooked.failed_at;
        found->error = unbooked.error;
    }
    return found;
}

// Keeps failures that have no failed row to be read back from. Repeated calls move failed_at and
// the error forward but leave first_failed_at, so the start of the failing period survives until a
// successful run resets it. Quitting is not remembered as a failure.
void SyncEngine::remember_unbooked_failure(const std::exception_ptr& failure) {
    if (is_quitting(failure)) return;
    const std::string now = now_text();
    std::string error = message_of(failure);
    std::lock_guard lock(mutex_);
    if (!unbooked_failure_) {
        unbooked_failure_ = UnbookedFailure{now, now, std::move(error)};
    } else {
        unbooked_failure_->failed_at = now;
        unbooked_failure_->error = std::move(error);
    }
}

// Tries the memory first, then the record a successful run stored, which also covers a process
// that has just started. Returns nullopt when neither is recent enough; an age of exactly
// kFreshnessWindowMs is already too old.
std::optional<SyncEngine::Outcome> SyncEngine::fresh_outcome(const std::string& fingerprint,
                                                             const std::optional<std::string>& query) {
    {
        std::lock_guard lock(mutex_);
        auto found = freshness_.find(fingerprint);
        if (found != freshness_.end() && now_ms() - found->second.finished_ms < kFreshnessWindowMs)
            return Outcome{found->second.scope, false, true};
    }
    store::Database& database = store_.database();
    auto text = store::read_setting(database, accounts::scope_key(fingerprint));
    // The general record is written by runs without a query, so it may stand in just for a request
    // without one. The fingerprint comparison below still rejects it if it was written under
    // another fingerprint.
    if (!text && (!query || query->empty())) text = store::read_setting(database, store::kSyncLastSuccessKey);
    if (!text) return std::nullopt;

    Json record = parse_json_strict(*text);
    const Json* stored_fingerprint = find_member(record, "fingerprint");
    if (!stored_fingerprint || !stored_fingerprint->is_string() ||
        stored_fingerprint->get<std::string>() != fingerprint)
        return std::nullopt;
    auto finished_at = optional_string(record, "finishedAt");
    if (!finished_at) return std::nullopt;
    auto finished = parse_iso_time(*finished_at);
    if (!finished) return std::nullopt;
    long long finished_ms = epoch_milliseconds(*finished);
    if (now_ms() - finished_ms >= kFreshnessWindowMs) return std::nullopt;

    // No scope and an empty scope differ: nullopt stands for a run without a query, an empty list
    // for a query that matched nothing. Entries that are not text, or are empty, are dropped.
    std::optional<std::vector<std::string>> scope;
    if (const Json* stored_scope = find_member(record, "scope"))
        if (const Json* ids = find_member(*stored_scope, "pullRequestIds"); ids && ids->is_array()) {
            scope.emplace();
            for (const Json& id : *ids)
                if (id.is_string() && !id.get<std::string>().empty()) scope->push_back(id.get<std::string>());
        }
    std::lock_guard lock(mutex_);
    // Remembers when the sync finished, not the time of this lookup. Using the current time would
    // start the window anew and keep old data fresh for too long.
    freshness_[fingerprint] = {finished_ms, scope};
    return Outcome{scope, false, true};
}

SyncStatus SyncEngine::sync(const SyncRequest& request, const ProgressListener& progress) {
    return sync_with_result(request, progress).status;
}

// Blocks until the callback has filled the promise, which is what allows capturing it by
// reference; a failure is rethrown by get(). It must not be called from a progress listener for
// the same fingerprint, as it could join the very run that is waiting for the listener to return.
SyncResult SyncEngine::sync_with_result(const SyncRequest& request, const ProgressListener& progress) {
    std::promise<SyncResult> answer;
    auto future = answer.get_future();
    sync_async(
        request,
        [&answer](std::exception_ptr failure, const SyncResult& result) {
            if (failure)
                answer.set_exception(failure);
            else
                answer.set_value(result);
        },
        progress);
    return future.get();
}

// A request that starts a run carries it out on the calling thread and returns when it is over;
// one that joins a run returns at once, and its callback is later called on the running thread.
void SyncEngine::sync_async(const SyncRequest& request, SyncCompletion done, const ProgressListener& progress) {
    std::string fingerprint;
    std::optional<github::GithubCredentials> credentials;
    try {
        credentials = account_.credentials();
        if (!credentials) return done(nullptr, {SyncStatus::NoCredentials, 0});
        fingerprint =
            accounts::sync_fingerprint(credentials->settings, credentials->token, request.github_search_query);
        // A forced request skips the freshness check and the failure hold, but still joins a run
        // already in progress.
        if (!request.force) {
            if (fresh_outcome(fingerprint, request.github_search_query))
                return done(nullptr, {SyncStatus::AlreadyFresh, 0});
            // Within kFailureHoldMs of a failed run the same exception is handed out again, so
            // repeated requests do not each start another failing run.
            std::lock_guard lock(mutex_);
            auto failure = failures_.find(fingerprint);
            if (failure != failures_.end() && now_ms() - failure->second.failed_ms < kFailureHoldMs)
                return done(failure->second.error, {});
        }
    } catch (...) {
        // The token or the stored records failed before any run row: only
        // the engine can tell of it.
        std::exception_ptr failure = std::current_exception();
        remember_unbooked_failure(failure);
        return done(failure, {});
    }

    std::uint64_t run_number = 0;
    {
        // Looking for a run and registering a new one happen under one lock. Otherwise two callers
        // could both find none and start the same sync twice. Other fingerprints have their own
        // entries and may run at the same time.
        std::lock_guard lock(mutex_);
        auto running = in_flight_.find(fingerprint);
        if (running != in_flight_.end()) {
            // A continuation, not a waiting thread: the run calls it.
            running->second.joined.push_back(std::move(done));
            return;
        }
        run_number = next_run_number_++;
        in_flight_[fingerprint] = {run_number, {}};
    }

    std::exception_ptr failure;
    SyncResult result;
    try {
        Outcome outcome = run(*credentials, fingerprint, request.github_search_query, progress);
        result = {outcome.did_sync ? SyncStatus::Synced : SyncStatus::AlreadyFresh, outcome.unreadable};
    } catch (...) {
        failure = std::current_exception();
    }
    std::vector<SyncCompletion> joined;
    {
        // Taking the waiters and erasing the entry in one step means a later request cannot attach
        // to a finished run and wait forever. The callbacks are called after the lock is released,
        // so they may enter the engine again.
        std::lock_guard lock(mutex_);
        auto running = in_flight_.find(fingerprint);
        if (running != in_flight_.end() && running->second.run_number == run_number) {
            joined = std::move(running->second.joined);
            in_flight_.erase(running);
        }
    }
    done(failure, result);
    for (auto& waiting : joined) {
        // An error from one waiter is logged here so that those after it still get their answer.
        try {
            waiting(failure, result);
        } catch (const std::exception& error) {
            spdlog::error("A caller waiting for a sync failed: {}", error.what());
        }
    }
}

SyncEngine::Outcome SyncEngine::run(const github::GithubCredentials& credentials, const std::string& fingerprint,
                                    const std::optional<std::string>& raw_query, const ProgressListener& progress) {
    // A query of spaces alone trims to nothing and is handled as a run without a query.
    const std::string query = raw_query ? trim(*raw_query) : "";
    auto report = [&](SyncProgress::Phase phase, std::size_t done, std::size_t total) {
        if (progress) progress({phase, done, total});
    };

    github::GithubClientOptions client_options;
    client_options.token = credentials.token;
    client_options.repositories = credentials.settings.repositories;
    client_options.api_base_url = credentials.settings.api_base_url;
    client_options.testing_api_base = client_options_.testing_api_base;
    client_options.testing_web_base = client_options_.testing_web_base;
    client_options.attempt_timeout = client_options_.attempt_timeout;
    client_options.on_response = client_options_.on_github_response;

    store::Store& store = store_;
    store::Database& database = store.database();
    const std::string run_id = random_uuid();
    std::unique_ptr<github::GithubClient> client;
    // Until the row is inserted there is nothing to mark as failed, so errors here go to memory
    // instead. They do not enter failures_, so the next request may try again at once.
    try {
        client = github::GithubClient::create(
            std::move(client_options), http_, clock_, sleeper_,
            client_options_.response_cache ? client_options_.response_cache : github::ResponseCache::process_wide());
        store.write_queue().enqueue([&] {
            database.execute(
                "insert into sync_runs (id, source, status, scanned_pull_requests, ingested_pull_requests, "
                "ingested_reviews, ignored_pull_requests, error, started_at, finished_at) "
                "values ($1, $2, 'running', 0, 0, 0, 0, null, $3, null)",
                Json::array({run_id, kRunSource, now_text()}));
        });
    } catch (...) {
        remember_unbooked_failure(std::current_exception());
        throw;
    }

    // The memberships are filed under the settings the run started with: a
    // settings change during the run must not file these matches under the
    // new settings' name.
    const std::string filter_fingerprint = accounts::filter_fingerprint(credentials.settings, query);

    // Declared outside the try block so that the failure handler can book how far the run got.
    RunCounts counts;
    try {
        // Read before the listing because both maps are needed later: the versions go to the
        // client, and the ids translate snapshots marked unchanged back to stored pull requests.
        StoredVersions stored = read_stored_versions(database);

        // Runs beside the listing to save waiting. An exception from the lookup surfaces at get()
        // and fails the run.
        auto viewer_login = std::async(std::launch::async, [&] {
            return github::GithubAccount::viewer_login_from_github(
                credentials, [&](const github::GithubCredentials&) { return client->get_viewer_login(); });
        });
        github::ListingOptions listing;
        if (!query.empty()) listing.search_query = query;
        listing.known_versions = stored.versions;
        listing.on_detail_progress = [&](std::size_t done, std::size_t total) {
            report(SyncProgress::Phase::Details, done, total);
        };
        report(SyncProgress::Phase::Listing, 0, 0);
        std::vector<Json> snapshots;
        try {
            snapshots = client->list_pull_requests(listing);
        } catch (...) {
            // Wait for the login lookup: it uses the client and the credentials.
            try {
                // Any error of the lookup is dropped here, so that the listing's error is the one
                // rethrown.
                viewer_login.get();
            } catch (...) {
            }
            throw;
        }
        const std::string viewer = viewer_login.get();

        // A stored open pull request that the listing left out may have changed state, so it is
        // fetched singly. With #1, #2 and #3 open in the store and #1 and #3 listed, #2 is
        // fetched. Under a query, being absent may just mean not matching, so the step is skipped.
        if (query.empty()) {
            std::set<std::string> listed;
            for (const Json& snapshot : snapshots) listed.insert(snapshot_key(snapshot));
            std::vector<github::PullRequestLookup> missing;
            auto open_rows = database.select(
                "select r.full_name as full_name, p.number as number from pull_requests p "
                "join github_repositories r on r.id = p.repository_id where p.state = 'open' "
                "order by p.github_updated_at desc");
            for (const auto& row : open_rows) {
                github::PullRequestLookup lookup{row["full_name"].get<std::string>(), row["number"].get<long long>()};
                if (!listed.count(lookup.repository + "#" + std::to_string(lookup.number))) missing.push_back(lookup);
            }
            std::mutex progress_mutex;
            std::size_t refreshed = 0;
            auto fetched = github::bounded_map(missing, 8, [&](const github::PullRequestLookup& lookup) {
                // Stays empty after a network-like failure, which leaves the stored row as it was
                // for this run. Other errors are rethrown.
                std::optional<Json> snapshot;
                try {
                    snapshot = client->get_pull_request(lookup);
                } catch (const std::exception& error) {
                    if (!is_network_like_failure(error.what())) throw;
                    spdlog::warn("Skipping refresh for known pull request {}#{}: {}", lookup.repository, lookup.number,
                                 error.what());
                }
                // Counting and reporting share the lock, so the listener sees 1, 2, 3 in order
                // even when fetches overlap. Skipped fetches count too, letting the progress reach
                // its total.
                std::lock_guard lock(progress_mutex);
                report(SyncProgress::Phase::Refreshing, ++refreshed, missing.size());
                return snapshot;
            });
            for (auto& snapshot : fetched)
                if (snapshot) snapshots.push_back(std::move(*snapshot));
        }
        counts.scanned = static_cast<long long>(snapshots.size());
        for (const Json& snapshot : snapshots)
            if (find_member(snapshot, github::kUnreadableMember)) ++counts.unreadable;

        std::vector<std::string> matched_ids;
        const std::string matched_at = now_text();
        // The job uses local variables by reference, and matched_ids is read further down, so this
        // code depends on enqueue finishing the job before it returns.
        store.write_queue().enqueue([&] {
            {
                const std::string now = now_text();
                upsert_profile(database, viewer, now);
                upsert_board(database, now);
            }
            write_in_batches(database, snapshots.size(), kIngestBatchSize,
                             [&](store::StatementRunner& runner, std::size_t index) {
                                 const Json& snapshot = snapshots[index];
                                 // An unchanged snapshot is not written, but its stored id must
                                 // still be collected. Without it the pull request would be
                                 // missing from the matches handed to replace_filter_memberships,
                                 // though it still matches the query.
                                 if (is_unchanged_snapshot(snapshot)) {
                                     auto known = stored.ids.find(snapshot_key(snapshot));
                                     if (known != stored.ids.end()) matched_ids.push_back(known->second);
                                     ++counts.ignored;
                                 } else {
                                     IngestOutcome outcome = write_snapshot(runner, snapshot, viewer, clock_);
                                     // Added even if nothing was written, since matching the query
                                     // does not depend on a row having changed.
                                     matched_ids.push_back(outcome.pull_request_id);
                                     if (outcome.written) {
                                         ++counts.ingested;
                                         counts.ingested_reviews += static_cast<long long>(review_count(snapshot));
                                     } else {
                                         ++counts.ignored;
                                     }
                                 }
                                 report(SyncProgress::Phase::Ingesting, index + 1, snapshots.size());
                             });
            if (!query.empty())
                replace_filter_memberships(database, filter_fingerprint, query, matched_ids, matched_at);
        });

        // Booked after the ingest job, so an error while writing snapshots cannot leave the run
        // marked as succeeded.
        store.write_queue().enqueue([&] {
            database.execute(
                "update sync_runs set status = 'succeeded', scanned_pull_requests = $2, ingested_pull_requests = $3, "
                "ingested_reviews = $4, ignored_pull_requests = $5, error = null, finished_at = $6, "
                "unreadable_pull_requests = $7 where id = $1",
                Json::array({run_id, counts.scanned, counts.ingested, counts.ingested_reviews, counts.ignored,
                             now_text(), counts.unreadable}));
        });

        std::optional<std::vector<std::string>> scope;
        if (!query.empty()) scope = matched_ids;
        {
            // The held failure is cleared for this fingerprint alone, while the single unbooked
            // failure goes whichever fingerprint caused it, in line with last_success, which does
            // not tell fingerprints apart either.
            std::lock_guard lock(mutex_);
            failures_.erase(fingerprint);
            unbooked_failure_.reset();
            freshness_[fingerprint] = {now_ms(), scope};
        }
        // fresh_outcome reads these member names back, so both places must change together.
        // Leaving out scope is what marks a run without a query.
        Json record = Json::object();
        record["fingerprint"] = fingerprint;
        record["finishedAt"] = now_text();
        if (scope) record["scope"] = Json{{"pullRequestIds", *scope}};
        store::write_setting(database, accounts::scope_key(fingerprint), record, clock_);
        if (query.empty()) store::write_setting(database, store::kSyncLastSuccessKey, record, clock_);
        return Outcome{scope, true, true, counts.unreadable};
    } catch (...) {
        std::exception_ptr failure = std::current_exception();
        try {
            // For a run cut short by quitting, message_of stores the QuitInterrupted text, the
            // same text last_failure filters out. Changing how the error is worded here would make
            // such runs show up as failures.
            store.write_queue().enqueue([&] {
                database.execute(
                    "update sync_runs set status = 'failed', scanned_pull_requests = $2, ingested_pull_requests = $3, "
                    "ingested_reviews = $4, ignored_pull_requests = $5, error = $6, finished_at = $7 where id = $1",
                    Json::array({run_id, counts.scanned, counts.ingested, counts.ingested_reviews, counts.ignored,
                                 message_of(failure), now_text()}));
            });
        } catch (const std::exception& error) {
            // The run's own failure is what the caller must see; the row
            // still says "running", so the engine keeps the failure itself.
            spdlog::error("Could not mark sync run {} as failed: {}", run_id, error.what());
            remember_unbooked_failure(failure);
        }
        {
            std::lock_guard lock(mutex_);
            // The hold is timed from here, after the attempt to book the failure, not from the
            // start of the run.
            failures_[fingerprint] = {now_ms(), failure};
        }
        std::rethrow_exception(failure);
    }
}

}  // namespace quorvane::sync
