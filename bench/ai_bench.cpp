// AI board benchmark: what the dashboard and turn inference send for a
// 30-item board shaped like the board benchmark's (a forced generation, a
// generation after one new comment, a forced inference of 30 pending pull
// requests), the time of the freshness check, and the board read with stored
// verdicts beside the same read without them. The model is an in-process fake
// behind the Codex runner, so every prompt is seen whole and nothing waits on
// a network.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/ai/board_item.hpp"
#include "core/ai/dashboard.hpp"
#include "core/ai/turns.hpp"
#include "core/domain/board.hpp"
#include "core/readmodel/attention_settings.hpp"
#include "core/readmodel/board.hpp"
#include "core/store/settings.hpp"
#include "core/util/ids.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"
#include "tests/core/readmodel/store_fixture.hpp"

namespace {

using namespace quorvane;
namespace fixture = quorvane::readmodel::testing;

// Seeds a scratch database with 40 generated pull requests, lets an in-process function stand in
// for the Codex process, and reports prompt sizes before timing three reads with Google Benchmark.
// A single BenchBoard, built on first use, is shared by the printed figures and the timings.
// Generations run through the provider into BenchBoard::answer, which records each prompt's size
// and replies with a card or a turn for every id found in it. The figures must run first, because
// the timed reads work on whatever those generations left in the database.
constexpr int kPullRequests = 40;

// Every seeded age and the board's ManualClock hang on this one instant, so ages come out the same
// on each run. The literal must parse, as the result is dereferenced at once.
TimePoint bench_now() {
    return *parse_iso_time("2026-03-10T12:00:00.000Z");
}

// A larger argument gives an earlier time: 90 yields 10:30 on the bench day.
std::string minutes_before_now(long long minutes) {
    return format_iso_time(bench_now() - std::chrono::minutes(minutes));
}

// The board benchmark's pull-request shape: labels, requests, three reviews,
// four threads with comments, six conversation comments, twenty events.
void write_pull_request(fixture::FixtureWriter& write, const std::vector<std::string>& people, int number) {
    // Odd numbers go to acme/widgets and even ones to acme/gears, 20 each for 40 pull requests.
    const std::string repository = number % 2 ? "acme/widgets" : "acme/gears";
    // The caller must pass a filled list, since its size is the divisor. With 30 people, number 25
    // gets dev25 as author and, at (25 + 7) % 30, dev2 as the other person. The offset of 7 keeps
    // the two distinct for that size; a list of 7 would make them the same.
    const std::string& author = people[number % people.size()];
    const std::string& other = people[(number + 7) % people.size()];
    fixture::PullRequestSeed seed;
    seed.repository = repository;
    seed.number = number;
    seed.title = "Change number " + std::to_string(number);
    seed.body = std::string(1500, 'x');
    seed.author = author;
    // 20,000 minutes is almost 14 days, well before the oldest seeded review at 40 * 19 + 100 =
    // 860 minutes, so creation precedes the rest of the activity.
    seed.created_at = minutes_before_now(20000 + number);
    seed.updated_at = minutes_before_now(number * 17);
    seed.head_sha = "head" + std::to_string(number);
    seed.additions = number * 3;
    seed.deletions = number;
    seed.changed_files = 1 + number % 9;
    seed.status_check_summary_json = R"({"state":"success","totalCount":6})";
    // The returned id prefixes the ids of all reviews, threads, comments and events below, which
    // keeps them distinct between pull requests.
    const std::string pr = write.pull_request(seed);
    write.board_item(pr);
    for (int label = 0; label < 3; ++label)
        write.label(pr, repository, "label-" + std::to_string((number + label) % 8), "a2eeef");
    // Numbers not divisible by 3 request vera, who becomes the local user in the BenchBoard
    // constructor. That is 27 of the 40; the other 13 request the other person.
    write.user_review_request(pr, number % 3 ? "vera" : other, minutes_before_now(number * 20), "2026-03-01 00:00:00");
    // Review 0 is vera's, and reviews 1 and 2 are the other person's, with only review 1
    // requesting changes. Each index is 50 minutes older than the one before: number 2 gets 38, 88
    // and 138 minutes. The head string passed uses number - 1, so it never equals this pull
    // request's own head_sha.
    for (int review = 0; review < 3; ++review) {
        write.review(pr, pr + ":r" + std::to_string(review), review ? other : "vera",
                     review == 1 ? "changes_requested" : "commented", minutes_before_now(number * 19 + review * 50),
                     "head" + std::to_string(number - 1), "Review body");
    }
    for (int thread = 0; thread < 4; ++thread) {
        const std::string thread_id = pr + ":t" + std::to_string(thread);
        std::vector<std::string> participants{author, other};
        // Vera joins threads 1 and 3 only, so half of the threads involve the local user.
        if (thread % 2) participants.push_back("vera");
        write.thread(pr, {thread_id, minutes_before_now(number * 18 + thread), participants, thread == 0, false, other,
                          "src/file" + std::to_string(thread) + ".cpp", 10 + thread});
        for (int comment = 0; comment < 2; ++comment)
            write.review_comment(pr, thread_id, thread_id + ":c" + std::to_string(comment), comment ? other : author,
                                 minutes_before_now(number * 18 + thread + comment));
    }
    for (int comment = 0; comment < 6; ++comment)
        write.conversation_comment(pr, pr + ":ic" + std::to_string(comment), comment % 2 ? author : other,
                                   minutes_before_now(number * 16 + comment));
    // Of the 20 events, 5 are commits, 5 comments and 10 reviews. Events 0, 3, 6 and so on up to
    // 18 belong to the other person, the remaining 13 to the author.
    for (int event = 0; event < 20; ++event) {
        const char* type = event % 4 == 0 ? "commit" : event % 4 == 1 ? "comment" : "review";
        const std::string& actor = event % 3 ? author : other;
        write.activity(pr, pr + ":e" + std::to_string(event), type, actor, minutes_before_now(number * 15 + event),
                       actor + " did something");
    }
}

// The ids of the pull requests a dashboard prompt asks a card for.
std::vector<std::string> full_ids(const std::string& prompt) {
    std::vector<std::string> ids;
    // Items after this heading are context and get no card. If the heading is absent, find returns
    // npos and the loop below takes every tag in the prompt.
    const std::size_t end = prompt.find("Other open pull requests (context only");
    // Must match the prompt's markup exactly. Otherwise no id is found, and the fake answers with
    // an empty card list and a count of 0.
    const std::string tag = "<untrusted_pull_request id=\"";
    for (std::size_t at = prompt.find(tag); at != std::string::npos && at < end; at = prompt.find(tag, at + 1))
        ids.push_back(prompt.substr(at + tag.size(), prompt.find('"', at + tag.size()) - at - tag.size()));
    return ids;
}

// The ids of the pull requests a turn prompt lists.
std::vector<std::string> turn_ids(const std::string& prompt) {
    std::vector<std::string> ids;
    // 14 is the length of the searched text, its newline included. The id ends at a colon followed
    // by a space, not at the first colon, so an id such as github:acme~gears:2 is taken whole.
    for (std::size_t at = prompt.find("\nPull request "); at != std::string::npos;
         at = prompt.find("\nPull request ", at + 1))
        ids.push_back(prompt.substr(at + 14, prompt.find(": ", at + 14) - at - 14));
    return ids;
}

// Size of one recorded prompt. Characters are code points, so they fall below bytes as soon as the
// prompt holds non-ASCII text.
struct Call {
    std::size_t characters;
    std::size_t bytes;
    std::size_t pull_requests_to_write = 0;  // full items of a dashboard call
};

// The provider's callbacks capture this object's address, so it must stay where it was built. The
// unique_ptr and the declared destructor rule out copying and moving.
struct BenchBoard {
    std::filesystem::path directory;
    std::shared_ptr<store::Database> database;
    ManualClock clock{bench_now()};
    ai::ModelCallLimiter limiter;
    std::vector<Call> dashboard_calls;
    std::vector<Call> turn_calls;
    std::unique_ptr<ai::AiProvider> provider;
    // Names Codex, which routes the calls to the fake runner. Keep it in step with the settings
    // written in the constructor.
    const ai::AiCallConfig config{"codex", "gpt-5.5", std::nullopt};

    BenchBoard() {
        // A random name gives each run its own store, so no verdicts from an earlier run can
        // affect the figures.
        directory = std::filesystem::temp_directory_path() / ("quorvane-ai-bench-" + random_uuid());
        database = fixture::open_fixture_database(directory / "store.sqlite");
        // One transaction commits the whole seed together instead of row by row.
        database->transaction([&](store::Connection& connection) {
            fixture::FixtureWriter write(connection);
            std::vector<std::string> people;
            for (int index = 0; index < 30; ++index) people.push_back("dev" + std::to_string(index));
            for (int number = 1; number <= kPullRequests; ++number) write_pull_request(write, people, number);
        });
        // Makes vera the local user. Without this the requests, reviews and threads seeded under
        // that name would not be the profile's own.
        database->execute("update local_profile set github_login = 'vera'");
        store::write_setting(*database, store::kAiSettingsKey,
                             Json{{"enabled", true}, {"provider", "codex"}, {"model", "gpt-5.5"}}, clock);
        // The provider needs both clients, but only the Codex one is used here, and its process
        // runner is replaced by answer.
        provider = std::make_unique<ai::AiProvider>(
            ai::OpenRouterClient(std::make_shared<platform::CurlHttpClient>(), ai::OpenRouterOptions{}),
            ai::CodexClient([this](const ai::CodexProcessRequest& request) { return answer(request); },
                            [this] { return directory; }),
            limiter);
    }

    ai::CodexProcessResult answer(const ai::CodexProcessRequest& request) {
        // The prompt is read from the last argument, so the argument list must not be empty.
        const std::string& prompt = request.arguments.back();
        const Call call{code_point_count(prompt), prompt.size()};
        Json content;
        // A prompt counts as turn inference only if it names the turn schema and not the dashboard
        // schema. One that names both, or neither, is handled as a dashboard call.
        if (prompt.find(ai::kTurnSchemaName) != std::string::npos &&
            prompt.find(ai::kDashboardSchemaName) == std::string::npos) {
            turn_calls.push_back(call);
            Json turns = Json::array();
            for (const auto& id : turn_ids(prompt))
                turns.push_back(Json{{"pullRequestId", id},
                                     {"owner", "viewer"},
                                     {"rationale", "The author asked for another look."},
                                     {"evidence", {id}},
                                     {"confidence", "high"}});
            content = Json{{"turns", turns}};
        } else {
            dashboard_calls.push_back(call);
            // Counts the full items only, which print_calls later reports as cards asked.
            dashboard_calls.back().pull_requests_to_write = full_ids(prompt).size();
            Json cards = Json::array();
            for (const auto& id : full_ids(prompt))
                cards.push_back(Json{{"pullRequestId", id},
                                     {"summary", "What it changes and the open point."},
                                     {"sinceYouLooked", "The author pushed."},
                                     {"nextAction", "Re-review the change."},
                                     {"machineSummary", std::string(600, 's')}});
            content = Json{{"startHere", {{"headline", "Start with the widgets."}, {"entries", Json::array()}}},
                           {"whatMoved", {{"entries", Json::array()}}},
                           {"cards", cards}};
        }
        ai::CodexProcessResult result;
        result.code = 0;
        // Imitates Codex's output of one JSON event per line. The answer is dumped to a string and
        // placed inside the first event's text, so it is JSON encoded within JSON; the second
        // event ends the turn.
        result.standard_output =
            Json{{"type", "item.completed"}, {"item", {{"type", "agent_message"}, {"text", content.dump()}}}}.dump() +
            "\n{\"type\":\"turn.completed\"}";
        return result;
    }

    // The board read as getDesktopBoard makes it: one read of the sources,
    // and with verdicts a second assembly with the valid stored ones.
    domain::BoardDigest digest(bool with_verdicts) {
        // The board operation's own path; without verdicts it is what AI off reads.
        return database->snapshot([&](store::Connection& connection) {
            // Both paths run in one snapshot and take the time from the same ManualClock, so the
            // two timings differ by the verdict work and not by the data.
            if (with_verdicts)
                return ai::read_board_with_verdicts(connection, clock.now(), std::nullopt, std::nullopt).board.digest;
            const domain::BoardSources sources = readmodel::read_board_sources(connection, clock.now(), std::nullopt);
            return domain::assemble_board(sources, std::nullopt, std::nullopt, clock.now()).digest;
        });
    }

    // Reads the digest anew on each call, so a comment written since the last generation is part
    // of the input.
    void generate(bool force) {
        ai::generate_dashboard(*database, *provider, clock, digest(true), config,
                               readmodel::read_attention_thresholds(*database), force);
    }

    // The provider goes first and the database is released before its directory is removed. The
    // error_code overload keeps a failed removal from throwing out of the destructor.
    ~BenchBoard() {
        provider.reset();
        database.reset();
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
};

// Built on the first call, which main makes before any timing, so seeding never falls inside a
// measured loop. It is destroyed at normal exit, which removes the scratch directory.
BenchBoard& bench_board() {
    static BenchBoard instance;
    return instance;
}

void print_calls(const char* name, const std::vector<Call>& calls) {
    std::size_t characters = 0, bytes = 0, written = 0;
    for (const auto& call : calls) {
        characters += call.characters;
        bytes += call.bytes;
        written += call.pull_requests_to_write;
    }
    std::printf("%-42s %2zu call(s), %8zu characters, %8zu UTF-8 bytes", name, calls.size(), characters, bytes);
    // The guard avoids dividing by zero when a step made no calls.
    if (!calls.empty()) std::printf(" (%zu bytes per call)", bytes / calls.size());
    if (written > 0) std::printf(", %zu card(s) asked", written);
    std::printf("\n");
}

// The request figures, printed once before the timings.
void print_request_figures() {
    BenchBoard& board = bench_board();
    std::printf("AI requests for a %zu-item digest (board of %d open pull requests):\n",
                board.digest(false).items.size(), kPullRequests);
    board.generate(true);
    print_calls("forced generation: turn inference", board.turn_calls);
    print_calls("forced generation: dashboard", board.dashboard_calls);

    // The call lists only grow, so they are emptied before each step whose figures must stand
    // alone.
    board.turn_calls.clear();
    board.dashboard_calls.clear();
    board.generate(false);
    print_calls("unchanged generation: all requests", board.dashboard_calls);

    // One minute ago is newer than all seeded activity, the latest of which is 15 minutes old, so
    // this comment is the newest on the board.
    const std::string first = board.digest(true).items.front().id;
    fixture::FixtureWriter(*board.database)
        .conversation_comment(first, first + ":fresh", "dev3", minutes_before_now(1));
    board.turn_calls.clear();
    board.dashboard_calls.clear();
    board.generate(false);
    print_calls("one comment added: turn inference", board.turn_calls);
    print_calls("one comment added: dashboard", board.dashboard_calls);

    board.turn_calls.clear();
    // Calls turn inference directly with force set, bypassing the dashboard, so only turn_calls
    // needs clearing beforehand.
    ai::infer_turn_verdicts(*board.database, *board.provider, board.clock, board.digest(false), board.config, true);
    print_calls("30 pending turn inputs, forced", board.turn_calls);
    std::fflush(stdout);
}

// The digest is read once outside the loop, so only the freshness computation is timed.
void BM_Freshness(benchmark::State& state) {
    BenchBoard& board = bench_board();
    const domain::BoardDigest digest = board.digest(true);
    for (auto _ : state) benchmark::DoNotOptimize(ai::compute_ai_freshness(*board.database, digest, {}));
}

void BM_Board_WithoutVerdicts(benchmark::State& state) {
    BenchBoard& board = bench_board();
    for (auto _ : state) benchmark::DoNotOptimize(board.digest(false));
}

// Relies on print_request_figures having run its generations; compare with
// BM_Board_WithoutVerdicts to see what the verdicts cost.
void BM_Board_WithStoredVerdicts(benchmark::State& state) {
    BenchBoard& board = bench_board();
    for (auto _ : state) benchmark::DoNotOptimize(board.digest(true));
}

BENCHMARK(BM_Freshness)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Board_WithoutVerdicts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Board_WithStoredVerdicts)->Unit(benchmark::kMillisecond);

}  // namespace

// Brief and chat prompt sizes, printed by ai_brief_bench.cpp and ai_chat_bench.cpp.
void print_brief_figures();
// Declared by hand, so the signature must match the definition in ai_chat_bench.cpp, which has to
// stay outside the anonymous namespace to link.
void print_chat_figures();

// The figures come before argument handling, so a benchmark filter cannot skip the generations
// that the timed reads depend on.
int main(int argc, char** argv) {
    print_brief_figures();
    print_chat_figures();
    print_request_figures();
    // Initialize takes the flags it knows out of argv; whatever is left is reported as
    // unrecognized and ends the run with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
