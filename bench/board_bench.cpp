// Board read benchmark: the reviewer inbox and the whole board over a store of
// 250 pull requests with realistic children, reading every child table once
// for all pull requests, beside the same work done with one query per child
// table and pull request. Both run in the same process on the same file, so
// the ratio holds even on a noisy machine.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/domain/board.hpp"
#include "core/github/credentials.hpp"
#include "core/readmodel/actors.hpp"
#include "core/readmodel/attention_settings.hpp"
#include "core/readmodel/board.hpp"
#include "core/readmodel/board_scope.hpp"
#include "core/readmodel/pull_request_records.hpp"
#include "core/readmodel/reviewer_inbox.hpp"
#include "core/util/ids.hpp"
#include "core/util/time.hpp"
#include "tests/core/readmodel/store_fixture.hpp"
#include "tests/support/record_oracle.hpp"

namespace {

using namespace quorvane;
namespace fixture = quorvane::readmodel::testing;

// The open pull requests, all of them on the board. The board benchmarks also compare the item
// count with it, so a read that drops or adds some is reported as an error.
constexpr int kPullRequests = 250;

// A fixed time for the seeds and for every read, so ages and the selection of rows do not drift
// between runs.
TimePoint bench_now() {
    return *parse_iso_time("2026-03-10T12:00:00.000Z");
}

std::string minutes_before_now(long long minutes) {
    return format_iso_time(bench_now() - std::chrono::minutes(minutes));
}

// A store shaped like a busy board: per pull request three labels, two
// assignees, two review requests (one of a team), three reviews, four threads
// with two or three participants, eight inline comments, six conversation
// comments and twenty activity events; every pull request on the board.
struct BenchStore {
    // Owns a scratch directory with one database in it. The directory is also used as a home
    // directory by the command-line benchmark, which is why file_name may contain folders.
    std::filesystem::path directory;
    std::shared_ptr<store::Database> database;

    // `closed_history`: closed pull requests of the last year, with the same
    // children, none of them on the board.
    explicit BenchStore(int closed_history = 0, std::filesystem::path file_name = "vellicor.sqlite") {
        directory = std::filesystem::temp_directory_path() / ("quorvane-board-bench-" + random_uuid());
        database = fixture::open_fixture_database(directory / file_name);
        // One transaction for the whole store; with history that is 5,250 pull requests and their
        // children, which would be slow to commit row by row.
        database->transaction([&](store::Connection& connection) {
            fixture::FixtureWriter write(connection);
            // The repositories and the viewer's login must match those the seeds use below. The
            // two raw strings are joined by the compiler into one JSON text.
            write.setting("github-settings", R"({"repositories":["acme/widgets","acme/gears"],"viewerLogin":"vera",)"
                                             R"("tokenConfigured":false})");
            std::vector<std::string> people;
            for (int index = 0; index < 30; ++index) {
                people.push_back("dev" + std::to_string(index));
                write.account(people.back(), "Developer " + std::to_string(index),
                              "https://avatars.test/" + people.back());
            }
            write.account("vera", "Vera", "https://avatars.test/vera");
            for (int number = 1; number <= kPullRequests; ++number) write_pull_request(write, people, number, true);
            // Numbering goes on after the open ones, from 251 to 5250 with the full history, so no
            // closed pull request shares a number with an open one.
            for (int index = 1; index <= closed_history; ++index)
                write_pull_request(write, people, kPullRequests + index, false);
        });
    }

    // Everything about a pull request follows from its number, so two stores built with the same
    // counts hold the same data. Open and closed ones get the same children and differ in state,
    // update time and board membership.
    static void write_pull_request(fixture::FixtureWriter& write, const std::vector<std::string>& people, int number,
                                   bool open) {
        // Static, so the long texts are built once and not again for each of the thousands of
        // calls.
        static const std::string body(1500, 'x');
        static const std::string payload =
            R"({"url":"https://github.test/e","diffUrl":"https://github.test/e.diff","note":")" +
            std::string(300, 'y') + R"("})";
        const std::string repository = number % 2 ? "acme/widgets" : "acme/gears";
        const std::string& author = people[number % people.size()];
        // The offset of seven in a list of thirty makes sure that the author and the other person
        // are never the same.
        const std::string& other = people[(number + 7) % people.size()];
        fixture::PullRequestSeed seed;
        seed.repository = repository;
        seed.number = number;
        seed.title = "Change number " + std::to_string(number);
        seed.body = body;
        seed.author = author;
        seed.state = open ? "open" : "closed";
        seed.created_at = minutes_before_now(20000 + number);
        // Open ones were updated at most 4,250 minutes ago, about three days. Closed ones start at
        // 55,100 minutes for number 251, about 38 days, and go back to 555,000 for number 5250,
        // about 385 days.
        seed.updated_at = minutes_before_now(open ? number * 17 : 30000 + number * 100);
        seed.head_sha = "head" + std::to_string(number);
        seed.additions = number * 3;
        seed.deletions = number;
        seed.changed_files = 1 + number % 9;
        seed.status_check_summary_json = R"({"state":"success","totalCount":6})";
        // A bulky column of over 4,000 characters in each row, so that reading it where it is not
        // needed shows up in the timings.
        seed.raw_payload_json = R"({"snapshot":")" + std::string(4000, 'z') + R"("})";
        const std::string pr = write.pull_request(seed);
        // Closed ones get no board item. BM_Board_WithHistory depends on this when it expects the
        // same number of items as without history.
        if (open) write.board_item(pr);
        for (int label = 0; label < 3; ++label)
            write.label(pr, repository, "label-" + std::to_string((number + label) % 8), "a2eeef");
        write.assignee(pr, author);
        write.assignee(pr, other);
        // The viewer is asked unless the number is divisible by three, so 167 of the 250 open ones
        // ask vera and 83 ask the other person.
        write.user_review_request(pr, number % 3 ? "vera" : other, minutes_before_now(number * 20),
                                  "2026-03-01 00:00:00");
        write.team_review_request(pr, "core", "2026-03-01 00:00:01");
        for (int review = 0; review < 3; ++review) {
            // The first review is the viewer's and the newest. All three name a commit other than
            // the current head, so every pull request has moved on since it was reviewed.
            write.review(pr, pr + ":r" + std::to_string(review), review ? other : "vera",
                         review == 1 ? "changes_requested" : "commented", minutes_before_now(number * 19 + review * 50),
                         "head" + std::to_string(number - 1), "Review body");
        }
        for (int thread = 0; thread < 4; ++thread) {
            const std::string thread_id = pr + ":t" + std::to_string(thread);
            std::vector<std::string> participants{author, other};
            // Threads 1 and 3 have three participants, threads 0 and 2 have two.
            if (thread % 2) participants.push_back("vera");
            write.thread(pr, {thread_id, minutes_before_now(number * 18 + thread), participants, thread == 0, false,
                              other, "src/file" + std::to_string(thread) + ".cpp", 10 + thread});
            // The payload goes with each comment, so the child rows too carry text that a read
            // limited to the needed columns can leave out.
            for (int comment = 0; comment < 2; ++comment) {
                write.review_comment(pr, thread_id, thread_id + ":c" + std::to_string(comment),
                                     comment ? other : author, minutes_before_now(number * 18 + thread + comment),
                                     payload);
            }
        }
        for (int comment = 0; comment < 6; ++comment) {
            write.conversation_comment(pr, pr + ":ic" + std::to_string(comment), comment % 2 ? author : other,
                                       minutes_before_now(number * 16 + comment), payload);
        }
        for (int event = 0; event < 20; ++event) {
            // Gives five commits, five comments and ten reviews for each pull request. The actor
            // is the other person for every third event, starting with the first, and the author
            // for the rest.
            const char* type = event % 4 == 0 ? "commit" : event % 4 == 1 ? "comment" : "review";
            const std::string& actor = event % 3 ? author : other;
            write.activity(pr, pr + ":e" + std::to_string(event), type, actor, minutes_before_now(number * 15 + event),
                           actor + " did something", payload);
        }
    }

    ~BenchStore() {
        // The database is released before its directory is deleted, and the error code keeps a
        // failed deletion from throwing out of the destructor.
        database.reset();
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
};

// Built on first use and kept until the program ends, so the batched and the per-pull-request
// benchmarks read the same file.
BenchStore& bench_store() {
    static BenchStore instance;
    return instance;
}

// A year of history beside the same open board: the board's cost must follow
// the open pull requests, not the store.
constexpr int kClosedHistory = 5000;

BenchStore& history_store() {
    // The path below the directory is where quorvane-cli finds its store when HOME is that
    // directory and no XDG variable is set, as in BM_CliBoard_WithHistory. Changing either side
    // alone would make the command miss this store.
    static BenchStore instance(kClosedHistory,
                               std::filesystem::path(".config") / "app.quorvane.desktop" / "vellicor.sqlite");
    return instance;
}

// The records with one query per child table and pull request: the shape
// the batched read replaces.
std::vector<domain::PullRequestRecord> records_per_pull_request(store::Database& database) {
    // Taken once for all records, so every one of them is assembled against the same time.
    const std::string now_text = format_iso_time(bench_now());
    std::vector<domain::PullRequestRecord> records;
    // One query lists the pull requests, then each row causes its own set of child queries. For
    // 250 pull requests the child queries run 250 times over, which is the cost this version is
    // there to show.
    for (const store::Row& row :
         readmodel::read_pull_request_rows(database, readmodel::PullRequestSelection::default_set(), bench_now(),
                                           readmodel::PullRequestColumns::ForRecord)) {
        records.push_back(readmodel::testing::assemble_pull_request_record(
            row, readmodel::testing::read_pull_request_children(database, row["id"].get<std::string>()), now_text));
    }
    return records;
}

// Repeats the steps of the batched inbox read with the slower records, so the comparison with
// read_reviewer_inbox rests on how the children are read.
domain::ReviewerInbox inbox_per_pull_request(store::Database& database) {
    auto records = records_per_pull_request(database);
    const std::string viewer_login = accounts::read_viewer_login(database);
    // Has to come before the records are moved into the input below, since it looks through them
    // to find the people they mention.
    readmodel::Actors actors = readmodel::read_actors(database, records, viewer_login);
    domain::InboxInput input;
    input.viewer = actors.viewer;
    input.actors = std::move(actors.actors);
    input.pull_requests = std::move(records);
    input.now = bench_now();
    input.last_seen_at_by_pull_request_id = readmodel::last_seen_map(readmodel::read_board_items(database));
    return domain::build_reviewer_inbox(input);
}

// Where the time of a board goes: the store's rows alone, then the records.
void BM_ChildRows_Batched(benchmark::State& state) {
    auto& database = *bench_store().database;
    // The ids are collected before the loop, so the query for the pull requests themselves is not
    // part of this figure.
    std::vector<std::string> ids;
    for (const auto& row : readmodel::read_pull_request_rows(database, readmodel::PullRequestSelection::default_set(),
                                                             bench_now(), readmodel::PullRequestColumns::ForRecord))
        ids.push_back(row["id"].get<std::string>());
    // Visited in place, as the records read them: the store's share alone.
    for (auto _ : state) {
        // Counting the rows gives the visit a result, and handing that to DoNotOptimize keeps the
        // compiler from dropping the work.
        long long rows = 0;
        for (readmodel::ChildList list : readmodel::kAllChildLists)
            readmodel::visit_child_rows(database, list, ids, readmodel::ChildColumns::ForRecord,
                                        [&](const store::RowView&) { ++rows; });
        benchmark::DoNotOptimize(rows);
    }
}

// Adds the pull request rows and the building of records to what BM_ChildRows_Batched measures;
// the difference between the two is the cost of those steps.
void BM_Records_Batched(benchmark::State& state) {
    auto& database = *bench_store().database;
    for (auto _ : state) {
        benchmark::DoNotOptimize(readmodel::read_pull_request_records(
            database, readmodel::PullRequestSelection::default_set(), bench_now()));
    }
}

// The reporter finds a pair by its name, BM_ plus the subject plus _Batched or _PerPullRequest.
// Renaming one of them makes its comparison line disappear.
void BM_ReviewerInbox_Batched(benchmark::State& state) {
    auto& database = *bench_store().database;
    for (auto _ : state) benchmark::DoNotOptimize(readmodel::read_reviewer_inbox(database, bench_now(), std::nullopt));
}

void BM_ReviewerInbox_PerPullRequest(benchmark::State& state) {
    auto& database = *bench_store().database;
    for (auto _ : state) benchmark::DoNotOptimize(inbox_per_pull_request(database));
}

void BM_Board_Batched(benchmark::State& state) {
    auto& database = *bench_store().database;
    // An empty optional means no stored verdicts are applied, so the figure covers the board
    // alone. BM_Board_PerPullRequest passes the same value.
    const std::optional<domain::TurnVerdictMap> no_verdicts;
    for (auto _ : state) {
        domain::Board board = readmodel::read_board(database, bench_now(), std::nullopt, std::nullopt, no_verdicts);
        // Guards against a fast but incomplete read: a wrong count marks the run as failed, and
        // the reporter then leaves it out of the comparison.
        if (board.items.size() != kPullRequests) state.SkipWithError("the board lost pull requests");
        benchmark::DoNotOptimize(board);
    }
}

void BM_Board_WithHistory(benchmark::State& state) {
    auto& database = *history_store().database;
    const std::optional<domain::TurnVerdictMap> no_verdicts;
    for (auto _ : state) {
        domain::Board board = readmodel::read_board(database, bench_now(), std::nullopt, std::nullopt, no_verdicts);
        // With the history present the count must still be 250, since the closed pull requests
        // have no board item.
        if (board.items.size() != kPullRequests) state.SkipWithError("the board lost or gained pull requests");
        benchmark::DoNotOptimize(board);
    }
}

// `quorvane-cli board` over the store with history, as a whole process.
void BM_CliBoard_WithHistory(benchmark::State& state) {
    // Both XDG variables are removed so that the user's own settings cannot lead the command to
    // another store, and HOME points to the scratch directory. The output is thrown away; only the
    // exit status is looked at.
    const std::string command = "env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME='" + history_store().directory.string() +
                                "' " QUORVANE_CLI_PATH " board > /dev/null 2>&1";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("quorvane-cli board failed");
}

void BM_Board_PerPullRequest(benchmark::State& state) {
    auto& database = *bench_store().database;
    const std::optional<domain::TurnVerdictMap> no_verdicts;
    for (auto _ : state) {
        // Fills the sources by hand from the slower inbox and hands them to the same
        // assemble_board, so the gap to BM_Board_Batched comes from gathering the data.
        domain::BoardSources sources;
        sources.inbox = inbox_per_pull_request(database);
        sources.board_item_ids = readmodel::board_item_ids(readmodel::read_board_items(database));
        sources.thresholds = readmodel::read_attention_thresholds(database);
        benchmark::DoNotOptimize(domain::assemble_board(sources, no_verdicts, std::nullopt, bench_now()));
    }
}

BENCHMARK(BM_ChildRows_Batched)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Records_Batched)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReviewerInbox_Batched)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReviewerInbox_PerPullRequest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Board_Batched)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Board_PerPullRequest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Board_WithHistory)->Unit(benchmark::kMillisecond);
// The work happens in a child process, whose time does not count as CPU time of this one. Real
// time is therefore what decides how many iterations to run.
BENCHMARK(BM_CliBoard_WithHistory)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints, after the usual table, each batched figure beside its
// per-pull-request counterpart and the goal for the whole board.
class ComparingReporter : public benchmark::ConsoleReporter {
public:
    // With repetitions the median stands for a benchmark, else its one run.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // A failed run has no usable time. Without a figure its line is left out of the
            // comparison, while the usual table still shows the error.
            if (run.error_occurred) continue;
            const std::string name = run.run_name.str();
            // Repeated runs and their aggregates share one run name, so the two maps keep them
            // apart. All benchmarks here use milliseconds, so the stored values can be compared
            // directly with the goals.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians_[name] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Iteration)
                single_runs_[name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%d pull requests, same store, same run:\n", kPullRequests);
        for (const char* name : {"ReviewerInbox", "Board"}) {
            auto batched = figure("BM_" + std::string(name) + "_Batched");
            auto naive = figure("BM_" + std::string(name) + "_PerPullRequest");
            // A filter on the command line can leave out one side of a pair; then there is nothing
            // to compare, and the empty figure must not be read.
            if (!batched || !naive) continue;
            // The factor is the slower time over the batched one: 90 ms against 30 ms prints 3.0x.
            std::printf("  %-14s batched %8.2f ms   per pull request %8.2f ms   (%.1fx)\n", name, *batched, *naive,
                        *naive / *batched);
        }
        auto board = figure("BM_Board_Batched");
        auto child_rows = figure("BM_ChildRows_Batched");
        // Everything after this needs the plain board's time, the history ratio as its divisor, so
        // the summary ends here when it was not measured.
        if (!board) {
            std::printf("  whole board goal: under 30 ms: not measured in this run\n");
            return;
        }
        std::printf("  whole board goal: under 30 ms: %s (%.2f ms", *board < 30.0 ? "met" : "NOT met", *board);
        if (child_rows) std::printf("; of it the store's child rows %.2f ms", *child_rows);
        std::printf(")\n");
        // The goal is relative to this same run: with a board of 20 ms, up to 24 ms with history
        // counts as met.
        if (auto history = figure("BM_Board_WithHistory"))
            std::printf("  with %d closed pull requests of history: %.2f ms (%.2fx)  goal within 1.2x: %s\n",
                        kClosedHistory, *history, *history / *board, *history <= 1.2 * *board ? "met" : "NOT met");
        if (auto cli = figure("BM_CliBoard_WithHistory"))
            std::printf("  quorvane-cli board over that store, whole process: %.1f ms  goal under 100 ms: %s\n", *cli,
                        *cli < 100.0 ? "met" : "NOT met");
    }

private:
    // The median wins when there is one, otherwise the last single run is used. An empty result
    // means that the benchmark did not run or that it failed.
    std::optional<double> figure(const std::string& name) const {
        if (auto found = medians_.find(name); found != medians_.end()) return found->second;
        if (auto found = single_runs_.find(name); found != single_runs_.end()) return found->second;
        return std::nullopt;
    }

    std::map<std::string, double> medians_;
    std::map<std::string, double> single_runs_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Comes before the stores are built, so a mistyped argument ends the program at once instead
    // of after thousands of inserts.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench_store();  // built once, outside every timing
    // Built here for the same reason as the first store; otherwise the first benchmark to use it
    // would carry the cost of writing 5,250 pull requests.
    history_store();
    ComparingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
