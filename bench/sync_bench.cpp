// Sync ingestion benchmark: 250 realistic pull-request snapshots written into
// a fresh store, one transaction per snapshot, beside the very same
// statements each committed on its own, then the unchanged re-sync of the same
// 250 snapshots, which must write nothing, and the floor: the same rows by
// plain inserts in one transaction. Everything runs in one process on
// files in the same directory, so the ratio holds on a noisy machine.
//
// Usage: sync_bench [directory]   (default: the system's temporary directory)
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/store/database.hpp"
#include "core/store/schema.hpp"
#include "core/sync/ingest.hpp"
#include "core/util/ids.hpp"
#include "core/util/time.hpp"

namespace {

using namespace quorvane;

// Snapshot numbers run from 1 to this value, and the per-snapshot times printed at the end are
// divided by it.
constexpr int kPullRequests = 250;
// With 30 people for 250 pull requests the same logins come back again and again, so later
// snapshots mostly meet accounts that earlier ones already brought in.
constexpr int kPeople = 30;

// The comparison, the row count and the plain copy each walk this list, so a table left out of it
// escapes the equality checks as well as the floor. A table added here needs an id column, because
// dump sorts by it.
const char* const kWrittenTables[] = {
    "github_accounts",
    "github_repositories",
    "tracked_repositories",
    "pull_requests",
    "github_labels",
    "pull_request_labels",
    "pull_request_assignees",
    "pull_request_review_requests",
    "pull_request_check_runs",
    "review_events",
    "review_threads",
    "review_thread_participants",
    "review_comments",
    "issue_comments",
    "activity_events",
    "local_profile",
    "boards",
    "board_items",
};

// Wraps around the pool, so callers may pass an index of any size from zero up: person(31) gives
// "dev1".
std::string person(int index) {
    return "dev" + std::to_string(index % kPeople);
}

// Maps any non-negative day and hour to a valid February date by wrapping both, with the minutes
// derived from the day. For example day_time(30, 18) gives day 1 + 30 % 28 = 3 and minute 210 % 60
// = 30, so "2026-02-03T18:30:00Z". The result depends on the arguments alone, which keeps the
// snapshots identical from run to run.
std::string day_time(int day, int hour) {
    char text[32];
    std::snprintf(text, sizeof text, "2026-02-%02dT%02d:%02d:00Z", 1 + day % 28, hour % 24, (day * 7) % 60);
    return text;
}

// Consecutive indexes give distinct logins as long as count stays within kPeople; beyond that the
// list would repeat a person.
Json people(int first, int count) {
    Json list = Json::array();
    for (int index = 0; index < count; ++index) {
        std::string login = person(first + index);
        list.push_back({{"login", login}, {"avatar_url", "https://avatars.test/" + login}});
    }
    return list;
}

// One pull request as the listing hands it over: three labels, two assignees,
// two requested reviewers, six reviews, ten threads of two comments, three
// conversation comments, four commits and three checks; about 80 rows.
Json make_snapshot(int number) {
    // Even numbers go to one repository and odd ones to the other, so each gets 125 of the 250
    // pull requests.
    const std::string repository = number % 2 == 0 ? "acme/widgets" : "acme/gears";
    // Unique to the pull request, for example "c0ffee100001" for number 1. Reviews and check runs
    // below carry the same value, so they refer to the current head.
    const std::string sha = "c0ffee" + std::to_string(100000 + number);
    Json pull = Json::object();
    pull["id"] = 5000 + number;
    pull["node_id"] = "PR_" + std::to_string(number);
    pull["number"] = number;
    pull["title"] = "Improve widget handling #" + std::to_string(number);
    pull["body"] = "Reworks how widgets are cached and invalidated across requests.";
    pull["html_url"] = "https://github.com/" + repository + "/pull/" + std::to_string(number);
    pull["state"] = "open";
    pull["draft"] = number % 10 == 0;
    pull["created_at"] = day_time(number, 8);
    pull["updated_at"] = day_time(number + 3, 18);
    pull["closed_at"] = nullptr;
    pull["merged"] = false;
    pull["merged_at"] = nullptr;
    pull["user"] = {{"login", person(number)},
                    {"name", "Developer " + person(number)},
                    {"avatar_url", "https://avatars.test/" + person(number)}};
    pull["head"] = {{"sha", sha}, {"ref", "feature-" + std::to_string(number)}};
    pull["base"] = {{"ref", "main"}};
    pull["additions"] = 40 + number;
    pull["deletions"] = number % 17;
    pull["changed_files"] = 1 + number % 9;
    // The first two labels recur on every pull request and the third cycles through four names.
    // The colours come with and without a leading # and in both letter cases, and two descriptions
    // are null, so the ingestion meets more than one form of the same field.
    pull["labels"] =
        Json::array({{{"name", "bug"}, {"color", "d73a4a"}, {"description", "Something is broken"}},
                     {{"name", "area/cache"}, {"color", "#1D76DB"}, {"description", nullptr}},
                     {{"name", "size/" + std::to_string(number % 4)}, {"color", "ededed"}, {"description", nullptr}}});
    // The offsets keep the roles apart: for number 1 the author is dev1, the assignees are dev2
    // and dev3, the requested reviewers dev4 and dev5, and the reviews further down come from dev6
    // to dev11.
    pull["assignees"] = people(number + 1, 2);
    pull["requested_reviewers"] = people(number + 3, 2);

    Json snapshot = Json::object();
    snapshot["repository"] = {
        {"full_name", repository}, {"html_url", "https://github.com/" + repository}, {"owner", {{"login", "acme"}}}};
    // This stores a copy, so the fields of pull have to be complete by now; a later change to pull
    // would not reach the snapshot.
    snapshot["pull_request"] = pull;
    Json reviews = Json::array();
    static const char* const states[] = {"COMMENTED", "APPROVED", "CHANGES_REQUESTED"};
    // Ids step by ten per pull request while the index stays below six, so they cannot collide:
    // number 1 takes 900010 to 900015 and number 2 starts at 900020. Each of the three states
    // occurs twice.
    for (int index = 0; index < 6; ++index)
        reviews.push_back({{"id", 900000 + number * 10 + index},
                           {"node_id", "PRR_" + std::to_string(number) + "_" + std::to_string(index)},
                           {"state", states[index % 3]},
                           {"submitted_at", day_time(number + 1, 9 + index)},
                           {"commit_id", sha},
                           {"user", {{"login", person(number + 5 + index)}}}});
    snapshot["reviews"] = reviews;
    snapshot["review_requests"] = Json::array();
    // Built from the list inside the pull request, so the two places that name the requested
    // reviewers cannot disagree.
    for (const Json& reviewer : pull["requested_reviewers"])
        snapshot["review_requests"].push_back(
            {{"reviewer_login", reviewer["login"]}, {"requested_at", day_time(number, 9)}});
    Json threads = Json::array();
    for (int index = 0; index < 10; ++index) {
        const std::string thread_id = "PRRT_" + std::to_string(number) + "_" + std::to_string(index);
        Json comments = Json::array();
        // The reply's author is four places after the first comment's, so each thread has two
        // different participants: thread 0 of number 1 has dev1 and dev5.
        for (int reply = 0; reply < 2; ++reply)
            comments.push_back({{"id", thread_id + "_c" + std::to_string(reply)},
                                {"author", {{"login", person(number + index + reply * 4)}}},
                                {"body", reply == 0 ? "Could this allocate less?" : "Done, thanks."},
                                {"path", "src/widget_" + std::to_string(index) + ".cpp"},
                                {"line", 10 + index},
                                {"created_at", day_time(number + 2, 10 + reply)},
                                {"updated_at", day_time(number + 2, 10 + reply)},
                                {"url", "https://github.com/" + repository + "/pull/" + std::to_string(number) +
                                            "#discussion_" + thread_id + std::to_string(reply)}});
        // Indexes 0, 3, 6 and 9 are resolved, which leaves six of the ten threads open, and the
        // diff side alternates between the threads.
        threads.push_back({{"id", thread_id},
                           {"is_resolved", index % 3 == 0},
                           {"is_outdated", false},
                           {"path", "src/widget_" + std::to_string(index) + ".cpp"},
                           {"line", 10 + index},
                           {"diff_side", index % 2 == 0 ? "RIGHT" : "LEFT"},
                           {"comments", comments}});
    }
    snapshot["review_threads"] = threads;
    Json comments = Json::array();
    for (int index = 0; index < 3; ++index)
        comments.push_back({{"id", "IC_" + std::to_string(number) + "_" + std::to_string(index)},
                            {"author", {{"login", person(number + 7 + index)}}},
                            {"body", "Thanks for picking this up."},
                            {"created_at", day_time(number + 1, 12 + index)},
                            {"url", "https://github.com/" + repository + "/pull/" + std::to_string(number) + "#c" +
                                        std::to_string(index)}});
    snapshot["issue_comments"] = comments;
    Json commits = Json::array();
    for (int index = 0; index < 4; ++index)
        commits.push_back({{"sha", sha + std::to_string(index)},
                           {"committed_at", day_time(number, 9 + index)},
                           {"message_headline", "Step " + std::to_string(index)},
                           {"author_login", person(number)}});
    snapshot["commits"] = commits;
    // The total has to match the number of check runs generated below.
    snapshot["status_check_rollup"] = {{"state", "success"}, {"total_count", 3}};
    snapshot["review_decision"] = "review_required";
    Json checks = Json::array();
    for (int index = 0; index < 3; ++index)
        checks.push_back({{"id", "CR_" + std::to_string(number) + "_" + std::to_string(index)},
                          {"name", "job-" + std::to_string(index)},
                          {"app_slug", "ci"},
                          {"head_sha", sha},
                          {"status", "completed"},
                          {"conclusion", "success"},
                          {"started_at", day_time(number, 10)},
                          {"completed_at", day_time(number, 11)},
                          {"details_url", "https://ci.test/" + std::to_string(number)}});
    snapshot["check_runs"] = checks;
    return snapshot;
}

// A directory passed on the command line outlives the run, so files of an earlier one may still be
// there. The write-ahead log and shared-memory files go together with the database, since SQLite
// could otherwise find a log that belongs to the deleted file. Removing a file that does not exist
// is not an error.
std::shared_ptr<store::Database> fresh_database(const std::filesystem::path& file) {
    std::filesystem::remove(file);
    std::filesystem::remove(file.string() + "-wal");
    std::filesystem::remove(file.string() + "-shm");
    auto database = store::Database::open(file);
    store::prepare_schema(*database);
    return database;
}

// Sorting by id makes the text independent of the order in which rows were inserted, so databases
// filled in different ways can be compared as strings. The comparison covers every column, ids and
// time stamps included, so these have to come out equal in each database too.
std::string dump(store::Database& database) {
    Json tables = Json::object();
    for (const char* table : kWrittenTables)
        tables[table] = database.select(std::string("select * from ") + table + " order by id");
    return to_compact_text(tables);
}

// Counts all the listed tables, including the rows that the schema preparation itself puts there.
long long child_rows(store::Database& database) {
    long long rows = 0;
    for (const char* table : kWrittenTables)
        rows += database.select(std::string("select count(*) as n from ") + table)[0]["n"].get<long long>();
    return rows;
}

// The rows of every written table, read back as they were stored.
std::vector<std::pair<std::string, store::Rows>> stored_rows(store::Database& database) {
    std::vector<std::pair<std::string, store::Rows>> tables;
    for (const char* table : kWrittenTables)
        tables.emplace_back(table, database.select(std::string("select * from ") + table + " order by rowid"));
    return tables;
}

// The floor: the very same rows written by plain prepared inserts in one
// transaction, with no normalisation, no look-ups and no change checks.
void write_plainly(store::Database& database, const std::vector<std::pair<std::string, store::Rows>>& tables) {
    database.transaction([&](store::Connection& connection) {
        // Moves the foreign key checks to the commit, so a row may be inserted before the one it
        // refers to, and replacing a referenced row does not fail midway. SQLite switches this off
        // again at the end of each transaction, so it has to be set inside this one.
        connection.execute("pragma defer_foreign_keys = on");
        for (const auto& [table, rows] : tables) {
            // The column list is taken from the first row, so an empty table has nothing to build
            // a statement from.
            if (rows.empty()) continue;
            std::string columns;
            std::string places;
            int position = 0;
            // Position is raised before it is used, because the placeholders count from 1: two
            // columns id and name give "id, name" and "$1, $2".
            for (auto it = rows.front().begin(); it != rows.front().end(); ++it) {
                const char* separator = position ? ", " : "";
                ++position;
                columns += separator + it.key();
                places += separator + ("$" + std::to_string(position));
            }
            const std::string statement =
                "insert or replace into " + table + " (" + columns + ") values (" + places + ")";
            for (const Json& row : rows) {
                // Values are bound by position, which relies on each row listing its columns in
                // the same order as the first. That holds because the rows of a table come from a
                // single select.
                Json values = Json::array();
                for (auto it = row.begin(); it != row.end(); ++it) values.push_back(it.value());
                connection.execute(statement, values);
            }
        }
    });
}

// Runs the body once and measures real elapsed time on the steady clock, so the manual clock used
// for the stored time stamps has no influence on the results.
template <typename Body>
double milliseconds(Body body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path directory =
        argc > 1 ? std::filesystem::path(argv[1])
                 : std::filesystem::temp_directory_path() / ("quorvane-sync-bench-" + random_uuid());
    std::filesystem::create_directories(directory);

    std::vector<Json> snapshots;
    // The snapshots are built before any timing starts, so generating the JSON is not part of a
    // measurement.
    for (int number = 1; number <= kPullRequests; ++number) snapshots.push_back(make_snapshot(number));
    // One clock that stands still serves the three ingesting runs, so time stamps taken from it
    // are equal in their databases and the dumps can match.
    ManualClock clock(*parse_iso_time("2026-03-10T12:00:00.000Z"));

    auto ingested = fresh_database(directory / "ingested.sqlite");
    int written = 0;
    const double ingest_ms = milliseconds([&] {
        for (const Json& snapshot : snapshots)
            written += sync::ingest_snapshot(*ingested, snapshot, "vera", clock).written;
    });

    // What a sync run does: savepoint per snapshot, committed in batches.
    auto batched = fresh_database(directory / "batched.sqlite");
    const double batched_ms = milliseconds([&] {
        // The callback writes through the runner it is handed rather than through the database, so
        // its statements belong to the batch that is open at that moment.
        sync::write_in_batches(*batched, snapshots.size(), sync::kIngestBatchSize,
                               [&](store::StatementRunner& runner, std::size_t index) {
                                   sync::write_snapshot(runner, snapshots[index], "vera", clock);
                               });
    });

    // The same statements, each committed on its own.
    auto baseline = fresh_database(directory / "baseline.sqlite");
    const double baseline_ms = milliseconds([&] {
        for (const Json& snapshot : snapshots) sync::write_snapshot(*baseline, snapshot, "vera", clock);
    });
    const std::string ingested_rows = dump(*ingested);
    const bool same_rows = ingested_rows == dump(*baseline) && ingested_rows == dump(*batched);

    auto floor = fresh_database(directory / "floor.sqlite");
    // Read before the timer starts, so the floor measures the inserts without the cost of fetching
    // the rows.
    const auto rows_to_copy = stored_rows(*ingested);
    // The base schema's own rows (the local profile, the board) are replaced.
    const double floor_ms = milliseconds([&] { write_plainly(*floor, rows_to_copy); });
    // Confirms that the plain copy is complete; the ratio against the floor means something only
    // if both sides end with the same rows.
    const bool floor_same = dump(*floor) == ingested_rows;
    const long long rows = child_rows(*ingested);

    // With the clock still at 12:00 a needless rewrite would store the same time again and go
    // unnoticed. At 12:05 a row stamped anew differs from the earlier dump.
    clock.advance(std::chrono::minutes(5));
    const std::string latest_before =
        ingested->select("select max(updated_at) as latest from pull_requests")[0]["latest"].get<std::string>();
    int rewritten = 0;
    const double resync_ms = milliseconds([&] {
        for (const Json& snapshot : snapshots)
            rewritten += sync::ingest_snapshot(*ingested, snapshot, "vera", clock).written;
    });
    const std::string latest_after =
        ingested->select("select max(updated_at) as latest from pull_requests")[0]["latest"].get<std::string>();
    // The dump taken after the first ingestion serves as the reference, so the re-sync has to
    // leave every listed table exactly as it was.
    const bool unchanged = dump(*ingested) == ingested_rows && latest_before == latest_after;

    std::printf("%d snapshots, %lld rows in the written tables (%.0f per pull request), files in %s\n", kPullRequests,
                rows, static_cast<double>(rows) / kPullRequests, directory.c_str());
    std::printf("  ingestion (one transaction per snapshot) %9.1f ms  %6.2f ms/snapshot  written %d\n", ingest_ms,
                ingest_ms / kPullRequests, written);
    std::printf("  sync run (batches of %zu snapshots)      %9.1f ms  %6.2f ms/snapshot\n", sync::kIngestBatchSize,
                batched_ms, batched_ms / kPullRequests);
    std::printf("  baseline (each statement on its own)     %9.1f ms  %6.2f ms/snapshot  same rows: %s\n", baseline_ms,
                baseline_ms / kPullRequests, same_rows ? "yes" : "NO");
    std::printf("  floor (plain inserts, one transaction)   %9.1f ms  %6.2f ms/snapshot  same rows: %s\n", floor_ms,
                floor_ms / kPullRequests, floor_same ? "yes" : "NO");
    // The goal is tested on the batched run, not on the one with a transaction per snapshot. For
    // example 500 ms against 40 ms is 12.5x and meets it.
    std::printf("  speed-up of a sync run %.1fx (per-snapshot transactions %.1fx)  goal 10x: %s\n",
                baseline_ms / batched_ms, baseline_ms / ingest_ms, baseline_ms >= 10 * batched_ms ? "met" : "NOT met");
    std::printf("  sync run against the floor %.2fx  goal within 3x: %s\n", batched_ms / floor_ms,
                batched_ms <= 3 * floor_ms ? "met" : "NOT met");
    std::printf(
        "  unchanged re-sync                        %9.1f ms  %6.2f ms/snapshot  written %d, "
        "max(updated_at) %s -> %s, every row unchanged: %s\n",
        resync_ms, resync_ms / kPullRequests, rewritten, latest_before.c_str(), latest_after.c_str(),
        unchanged ? "yes" : "NO");

    // The handles are let go before the directory is deleted, so that the databases are closed
    // while their files still exist.
    ingested.reset();
    batched.reset();
    floor.reset();
    baseline.reset();
    // Only the directory with the random name is removed; one given by the caller may hold other
    // files and stays, databases included.
    if (argc <= 1) std::filesystem::remove_all(directory);
    // The exit status reflects correctness alone: equal rows in the four databases and a re-sync
    // that wrote nothing. Missing a speed goal is printed but does not fail the run.
    return same_rows && floor_same && unchanged && rewritten == 0 ? 0 : 1;
}
