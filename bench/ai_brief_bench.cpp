// AI benchmark: the size of the brief prompt of a typical pull request and of
// a 3,000-file one with 200 comments (goal: under the Codex client's byte cap
// once fitted, and the default rendering under 160,000 characters), and the
// time of reading a cached brief (goal: under 10 ms), which never calls the
// provider or git.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "core/ai/brief.hpp"
#include "core/ai/codex.hpp"
#include "core/platform/http.hpp"
#include "core/platform/process_runner.hpp"
#include "core/store/settings.hpp"
#include "core/util/error.hpp"
#include "core/util/ids.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"
#include "tests/core/readmodel/store_fixture.hpp"

namespace {

using namespace quorvane;
namespace fixture = quorvane::readmodel::testing;

// Every third character, from the first on, is an e with an acute accent, which takes two bytes in
// UTF-8. So accented(3) is 3 characters and 4 bytes, and byte limits are tested with text about a
// third larger than its character count.
std::string accented(int characters) {
    std::string text;
    for (int i = 0; i < characters; ++i) text += i % 3 == 0 ? "\u00e9" : "a";
    return text;
}

// Builds a brief's input in memory, without a store. The arguments scale the files, the comments
// and the text lengths; the twenty threads, twenty code excerpts and twelve commits stay the same
// in both reported cases.
ai::BriefPromptInput prompt_input(int files, int comments, int text_length) {
    ai::BriefPromptInput input;
    input.repository = "acme/widgets";
    input.number = 42;
    input.title = "Retry the widget fetch with back-off";
    input.author_login = "alice";
    input.viewer_login = "vera";
    input.state = "open";
    input.item.reason = "Your review was requested and you have not responded yet.";
    input.item.waiting_age = "5h";
    input.item.user_last_review_decision = "changes_requested";
    input.item.review_rounds = 2;
    // Four times the base length: 1,000 characters for the typical case at 250 and 2,800 for the
    // large one at 700.
    input.description = accented(text_length * 4);
    for (int i = 0; i < comments; ++i) {
        input.discussion.push_back(
            {"issue_comment", "bob", accented(text_length), "2026-03-09T10:00:00Z", std::nullopt, std::nullopt});
        // Each comment goes in twice, once as discussion and once as an event with the same text,
        // so 200 comments put 400 texts into the input.
        input.events.push_back(
            {"comment", "bob", "Commented on the pull request", accented(text_length), "2026-03-09T10:00:00Z"});
    }
    for (int i = 0; i < 20; ++i) {
        ai::BriefThread thread;
        thread.file_path = "src/widget/fetch_" + std::to_string(i) + ".cpp";
        thread.line = 10 + i;
        thread.status = "unresolved";
        thread.participants = {"alice", "vera"};
        thread.last_actor_login = "alice";
        input.threads.push_back(thread);
    }
    // The field is optional, so it needs an empty list before anything is pushed through the
    // arrow; using the arrow on an empty optional is undefined. The commits below follow the same
    // rule.
    input.code_context = std::vector<review::CodeContextEntry>{};
    for (int i = 0; i < 20; ++i)
        input.code_context->push_back({"src/widget/fetch_" + std::to_string(i) + ".cpp", 40, 10, accented(2400)});
    input.commits = std::vector<review::MirrorCommit>{};
    for (int i = 0; i < 12; ++i)
        input.commits->push_back(
            {std::string(40, 'a'), "Alice", "2026-03-08T10:00:00Z", "Step " + std::to_string(i), accented(300)});
    // This is what makes the large case large: 3,000 files of 4,200 characters each are 12.6
    // million characters before the prompt builder cuts anything.
    for (int i = 0; i < files; ++i)
        input.files.push_back({"src/module_" + std::to_string(i) + "/implementation_file.cpp", "modified", 12, 4,
                               accented(text_length * 6)});
    return input;
}

// Prints one line with two prompts of the same input: the default rendering, counted in characters
// against 160,000, and the rendering fitted to a byte limit, counted in bytes against the Codex
// cap.
void report(const char* name, const ai::BriefPromptInput& input) {
    const std::string system = ai::pr_brief_system_text();
    const std::string user = ai::pr_brief_user_text(input);
    const std::string fitted = ai::pr_brief_user_text_within(input, ai::kCodexPromptMaxBytes);
    // The size checked is that of the finished Codex prompt, with the system text and the schema
    // passed in as well, and not that of the fitted user text alone.
    const std::string codex = ai::codex_structured_prompt(system, fitted, ai::kBriefSchemaName, ai::pr_brief_schema());
    const std::size_t characters = code_point_count(system) + code_point_count(user);
    std::printf(
        "%s: OpenRouter prompt %zu characters, %zu UTF-8 bytes (goal < 160000 characters: %s); "
        "Codex prompt %zu bytes (cap %zu: %s)\n",
        name, characters, system.size() + user.size(), characters < 160'000 ? "met" : "MISSED", codex.size(),
        ai::kCodexPromptMaxBytes, codex.size() <= ai::kCodexPromptMaxBytes ? "met" : "MISSED");
}

// A store with one pull request on the board, twenty threads and a cached brief.
struct BriefStore {
    // Members are set up in the order they are declared, and later ones use earlier ones: the
    // database, the paths and the mirrors need the directory, and the provider needs the limiter.
    // Keep that order when adding a field.
    std::filesystem::path directory = std::filesystem::temp_directory_path() / ("quorvane-ai-bench-" + random_uuid());
    std::shared_ptr<store::Database> database = fixture::open_fixture_database(directory / "store.sqlite");
    ManualClock clock{*parse_iso_time("2026-03-10T12:00:00Z")};
    ai::ModelCallLimiter limiter;
    ai::AiProvider provider{ai::OpenRouterClient(std::make_shared<platform::CurlHttpClient>(), ai::OpenRouterOptions{}),
                            ai::CodexClient([](const ai::CodexProcessRequest&) -> ai::CodexProcessResult { return {}; },
                                            [this] { return directory; }),
                            limiter};
    platform::AppPaths paths = platform::AppPaths::under_root(directory / "app");
    // The tool path names nothing that exists, so a read that tried to start the tool would not
    // get a real run into its timing.
    review::Mirrors mirrors{review::ToolRunner(std::make_shared<platform::SystemProcessRunner>(), "/nonexistent",
                                               paths.data_dir / "mirrors"),
                            paths};
    std::string id;

    BriefStore() {
        fixture::FixtureWriter writer(*database);
        writer.local_profile_login("vera");
        store::write_setting(*database, store::kAiSettingsKey,
                             Json{{"enabled", true}, {"provider", "openrouter"}, {"model", "m/x"}}, clock);
        // The default seed is enough, since the weight of the cached read lies in the threads and
        // in the stored content.
        id = writer.pull_request({});
        writer.board_item(id);
        Json threads = Json::array();
        for (int i = 0; i < 20; ++i) {
            fixture::ThreadSeed thread;
            thread.id = "t" + std::to_string(i);
            thread.last_activity_at = "2026-03-09T10:00:00Z";
            thread.participants = {"alice", "vera"};
            thread.file_path = "src/f" + std::to_string(i) + ".cpp";
            thread.line = i + 1;
            writer.thread(id, thread);
            // Twelve of the twenty threads get a note in the brief. The file text repeats the
            // stored path and line, as in src/f0.cpp:1 for the first, so the notes name threads
            // that exist in the store.
            if (i < 12)
                threads.push_back(
                    Json{{"file", *thread.file_path + ":" + std::to_string(i + 1)}, {"note", accented(300)}});
        }
        const Json content{{"yourMove", accented(1500)},
                           {"whatThisDoes", {{"overview", accented(800)}}},
                           {"conversation", {{"overview", accented(800)}, {"threads", threads}}},
                           {"sinceYouLooked", Json::array({Json{{"kind", "commit"}, {"text", accented(300)}}})}};
        // Writes the cached brief straight into its table, so no model call is needed to produce
        // it. The model is the one in the settings above, and the brief is an hour older than the
        // clock.
        database->execute(
            "insert into ai_summaries (pull_request_id, kind, cache_key, model, content_json, generated_at) values "
            "($1, 'pr-brief', 'k', 'm/x', $2, '2026-03-10T11:00:00Z')",
            Json::array({id, content.dump()}));
    }
    ~BriefStore() {
        // Lets go of the database before its directory is removed. The error code keeps a failed
        // removal from throwing out of the destructor.
        database.reset();
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
};

void BM_GetCachedBrief(benchmark::State& state) {
    // Declared before briefs, so it is destroyed after it; briefs gets callbacks and references
    // into this store.
    BriefStore store;
    ai::PrBriefs briefs([&]() -> store::Database& { return *store.database; }, store.provider,
                        []() -> ai::AiCallConfig { throw Error("unused"); },
                        []() -> std::optional<github::GithubCredentials> { return std::nullopt; }, store.mirrors,
                        [](const github::GithubCredentials&, const review::StoredPullRequest&) -> std::optional<Json> {
                            return std::nullopt;
                        },
                        store.clock);
    for (auto _ : state) benchmark::DoNotOptimize(briefs.get(store.id, std::nullopt));
}
BENCHMARK(BM_GetCachedBrief)->Unit(benchmark::kMillisecond);

}  // namespace

// Lies outside the unnamed namespace because main in ai_bench.cpp calls it. The two cases differ
// in all three sizes: files, comments and text length.
void print_brief_figures() {
    report("typical pull request (12 files, 15 comments)", prompt_input(12, 15, 250));
    report("3,000 files and 200 comments", prompt_input(3000, 200, 700));
}
