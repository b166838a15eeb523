#include "cli/sync_command.hpp"

#include <chrono>
#include <mutex>
#include <ostream>

#include "core/util/error.hpp"

namespace quorvane::cli {

sync::SyncRequest parse_sync_command(const std::vector<std::string>& words) {
    sync::SyncRequest request;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "--force") {
            request.force = true;
        } else if (words[i] == "--query" && i + 1 < words.size()) {
            request.github_search_query = words[++i];
        } else {
            throw Error("Unknown sync option \"" + words[i] + "\"; use sync [--query Q] [--force].");
        }
    }
    return request;
}

std::string describe_progress(const sync::SyncProgress& progress) {
    auto counted = [&](const char* what) {
        return std::string(what) + " " + std::to_string(progress.done) + " of " + std::to_string(progress.total);
    };
    switch (progress.phase) {
        case sync::SyncProgress::Phase::Listing: return "listing pull requests";
        case sync::SyncProgress::Phase::Details: return counted("details fetched");
        case sync::SyncProgress::Phase::Refreshing: return counted("known pull requests refreshed");
        case sync::SyncProgress::Phase::Ingesting: return counted("ingested");
    }
    return "";
}

int run_sync_command(sync::SyncEngine& engine, const std::vector<std::string>& words, std::ostream& out,
                     std::ostream& progress_out, bool progress_is_terminal) {
    sync::SyncRequest request = parse_sync_command(words);
    std::mutex mutex;
    bool line_open = false;
    auto last_print = std::chrono::steady_clock::time_point{};
    auto progress = [&](const sync::SyncProgress& step) {
        std::lock_guard lock(mutex);
        bool phase_done = step.total == 0 || step.done == step.total;
        auto now = std::chrono::steady_clock::now();
        // A log file gets the phases and about one line a second, not one per pull request.
        if (!progress_is_terminal && !phase_done && now - last_print < std::chrono::seconds(1)) return;
        last_print = now;
        if (progress_is_terminal) {
            progress_out << "\r\033[K" << describe_progress(step) << std::flush;
            line_open = true;
        } else {
            progress_out << describe_progress(step) << '\n' << std::flush;
        }
    };
    auto close_line = [&] {
        if (line_open) progress_out << "\r\033[K" << std::flush;
    };
    try {
        sync::SyncStatus status = engine.sync(request, progress);
        close_line();
        out << sync::to_text(status) << '\n';
        return 0;
    } catch (...) {
        close_line();
        throw;
    }
}

}  // namespace quorvane::cli
