#include <filesystem>
#include <system_error>

#include "core/accounts/scope_keys.hpp"
#include "core/readmodel/board_scope.hpp"
#include "core/service/operations.hpp"
#include "core/store/settings.hpp"
#include "core/store/store.hpp"

namespace quorvane::service {
namespace {

// The latest sync_runs row, whatever its outcome, or null.
Json latest_run(store::Database& database) {
    auto rows = database.select(
        "select status, scanned_pull_requests, ingested_pull_requests, ingested_reviews, ignored_pull_requests, "
        "error, started_at, finished_at from sync_runs order by started_at desc, rowid desc limit 1");
    if (rows.empty()) return Json();
    const Json& row = rows.front();
    Json run = Json::object();
    run["status"] = row["status"];
    run["startedAt"] = row["started_at"];
    if (row["finished_at"].is_string()) run["finishedAt"] = row["finished_at"];
    run["scannedPullRequests"] = row["scanned_pull_requests"];
    run["ingestedPullRequests"] = row["ingested_pull_requests"];
    run["ingestedReviews"] = row["ingested_reviews"];
    run["ignoredPullRequests"] = row["ignored_pull_requests"];
    if (row["error"].is_string()) run["error"] = row["error"];
    return run;
}

// The board filter synced most recently under the stored settings: its
// query, when it matched and how many pull requests it matched. Filters
// synced under earlier settings no longer describe the board and are passed
// over. Null when there is none.
Json latest_board_filter(store::Database& database) {
    const accounts::GithubSettings settings = accounts::read_github_settings(database);
    auto rows = database.select(
        "select fingerprint, github_search_query, max(matched_at) as matched_at, count(*) as matched "
        "from board_filter_memberships where board_id = $1 group by fingerprint order by matched_at desc",
        Json::array({readmodel::kDefaultBoardId}));
    for (const Json& row : rows) {
        const std::string query = row["github_search_query"].get<std::string>();
        if (row["fingerprint"].get<std::string>() != accounts::filter_fingerprint(settings, query)) continue;
        return Json{
            {"githubSearchQuery", query}, {"matchedAt", row["matched_at"]}, {"matchedPullRequests", row["matched"]}};
    }
    return Json();
}

long long file_size_or_zero(const std::filesystem::path& path) {
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<long long>(size);
}

}  // namespace

void register_status_operations(OperationTable& table, ServiceContext& context) {
    // What `quorvane-cli status` shows besides getDesktopSyncStatus: the
    // latest run, the followed repositories and board filter, where the
    // database lives and the GitHub quota the latest sync saw.
    table.add({"getDesktopStatusReport", {}, [&context](const Json&) {
                   store::Database& database = context.store().database();
                   Json report = Json::object();
                   if (Json run = latest_run(database); !run.is_null()) report["lastRun"] = std::move(run);
                   report["repositories"] = accounts::read_github_settings(database).repositories;
                   if (Json filter = latest_board_filter(database); !filter.is_null())
                       report["boardFilter"] = std::move(filter);
                   const std::filesystem::path path = store::database_path(context.paths());
                   // The write-ahead log holds recent writes until a checkpoint: part of the size on disk.
                   report["database"] =
                       Json{{"path", path.string()},
                            {"sizeBytes", file_size_or_zero(path) + file_size_or_zero(path.string() + "-wal")}};
                   Json limits = store::read_setting_record(database, store::kGithubRateLimitsKey).value_or(Json());
                   report["githubRateLimits"] = limits.is_object() ? limits : Json::object();
                   return report;
               }});
}

}  // namespace quorvane::service
