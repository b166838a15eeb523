// Board chat figures for the AI benchmark: the prompt of a 30-item board with
// 40 long stored messages (goal: under the Codex client's byte cap, history
// within 60,000 characters), the core's own time for a send when the model
// answers at once (goal: under 50 ms), and reading a 500-message thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "core/ai/chat.hpp"
#include "core/ai/codex.hpp"
#include "core/platform/http.hpp"
#include "core/store/store.hpp"
#include "core/util/ids.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"

namespace {

using namespace quorvane;

// Builds a 30-item digest in memory and sends questions about it through a BoardChat over a
// scratch store, with a lambda in place of the Codex process. Each ChatBench keeps the thread id
// from its last send and passes it to the next, so its messages gather in one thread, and it holds
// the latest prompt for measuring. print_chat_figures is called from the main function in
// ai_bench.cpp, while the two benchmarks register themselves. As the answer is instant, the times
// are those of the program's own work.
domain::BoardDigest chat_board() {
    domain::BoardDigest digest;
    for (int number = 1; number <= 30; ++number) {
        domain::BoardDigestItem item;
        item.id = "github:acme~api:" + std::to_string(number);
        item.repository = "acme/api";
        item.number = number;
        item.title = "Rework the widget cache for tenant " + std::to_string(number) + " " + std::string(60, 't');
        item.description = std::string(600, 'd');
        item.author_login = "dev" + std::to_string(number % 7);
        // Odd numbers wait on the viewer and even ones on the author, 15 each.
        item.waiting_on = number % 2 ? domain::TurnOwner::Viewer : domain::TurnOwner::Author;
        item.waiting_age = "2d";
        item.opened_at = "3 days ago";
        item.updated_at = "1 hour ago";
        item.state = "open";
        item.reason = "review requested";
        item.user_last_review_decision = "commented";
        std::vector<domain::DiscussionExcerpt> excerpts;
        // Eight excerpts of 400 characters plus the 600-character description make 3,800 per item,
        // or 114,000 over 30 items before titles and other fields.
        for (int index = 0; index < 8; ++index)
            excerpts.push_back({"dev" + std::to_string(index), std::string(400, 'c'), "2026-12-14T10:00:00Z", "comment",
                                std::nullopt, std::nullopt});
        item.discussion_excerpts = std::move(excerpts);
        digest.items.push_back(std::move(item));
    }
    // Set by hand to match the loop above, because this digest is not assembled from board
    // sources.
    digest.metrics.open_review_count = 30;
    return digest;
}

// A chat over a scratch store whose model is an in-process Codex that answers
// at once and keeps the last prompt it was given.
struct ChatBench {
    // Members initialize in declaration order and later ones use earlier ones: the store opens
    // under this directory, the provider takes the limiter, and the chat takes the store, provider
    // and clock. Keep that order when adding fields.
    std::filesystem::path directory = std::filesystem::temp_directory_path() / ("quorvane-chat-bench-" + random_uuid());
    store::Store store{directory / "store.sqlite"};
    ManualClock clock{*parse_iso_time("2026-12-15T10:00:00.000Z")};
    ai::ModelCallLimiter limiter;
    std::string last_prompt;
    // Read when the fake is called, so a caller can change it between sends.
    std::string reply = "Start with the widget cache.";
    ai::AiProvider provider{
        ai::OpenRouterClient(std::make_shared<platform::CurlHttpClient>(), ai::OpenRouterOptions{}),
        ai::CodexClient(
            [this](const ai::CodexProcessRequest& request) {
                // Overwritten on every call, so after several sends only the newest prompt
                // remains.
                last_prompt = request.arguments.back();
                ai::CodexProcessResult result;
                result.code = 0;
                result.standard_output =
                    Json{{"type", "item.completed"}, {"item", {{"type", "agent_message"}, {"text", reply}}}}.dump() +
                    "\n{\"type\":\"turn.completed\"}";
                return result;
            },
            [this] { return directory; }),
        limiter};
    ai::BoardChat chat{store, provider, [] { return ai::AiCallConfig{"codex", "gpt-5.5", std::nullopt}; }, clock};
    domain::BoardDigest digest = chat_board();
    std::string thread;

    ~ChatBench() {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }

    // The first send passes no thread id; later ones pass the id stored from the previous result,
    // so the history accumulates.
    void send(const std::string& question) {
        ai::ChatSendResult result =
            chat.send({thread.empty() ? std::nullopt : std::optional(thread), "bench", question, digest});
        thread = result.thread_id;
    }
};

}  // namespace

void print_chat_figures() {
    ChatBench bench;
    bench.reply = std::string(1500, 'a');
    // Twenty exchanges store 40 messages of 1,500 characters, 60,000 in all, before the measured
    // send.
    for (int exchange = 0; exchange < 20; ++exchange) bench.send(std::string(1500, 'q'));
    // Real elapsed time needs steady_clock here; the bench's own clock is a ManualClock.
    const auto started = std::chrono::steady_clock::now();
    // This 21st send is both the one timed and the one whose prompt is measured below.
    bench.send("Which of these should I look at first?");
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    std::printf(
        "board chat, 30 items and 40 stored messages of 1,500 characters: prompt %zu characters, %zu bytes "
        "(Codex cap %zu bytes); system text %zu characters; one send %.2f ms with an instant answer\n",
        code_point_count(bench.last_prompt), bench.last_prompt.size(), ai::kCodexPromptMaxBytes,
        code_point_count(ai::chat_system_text(bench.digest)), ms);
}

namespace {

// Every iteration adds a question and a reply to the same thread, so the average covers a growing
// history and depends on the iteration count.
void BM_ChatSend(benchmark::State& state) {
    ChatBench bench;
    for (auto _ : state) bench.send("Which of these should I look at first?");
}
BENCHMARK(BM_ChatSend)->Unit(benchmark::kMillisecond);

void BM_ReadThread500(benchmark::State& state) {
    ChatBench bench;
    // 250 exchanges give the 500 messages. They are sent before the loop, so only get_thread is
    // timed, though the setup repeats whenever the library calls this function again.
    for (int exchange = 0; exchange < 250; ++exchange) bench.send("Question " + std::to_string(exchange));
    for (auto _ : state) benchmark::DoNotOptimize(bench.chat.get_thread("bench"));
}
BENCHMARK(BM_ReadThread500)->Unit(benchmark::kMillisecond);

}  // namespace
