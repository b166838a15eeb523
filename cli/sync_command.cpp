/*
 * Runs one sync through the operation table and shows its steps while it works. The call context
 * carries a callback; each step it receives becomes one line on the progress stream, while the
 * final status goes to the result stream. The callback holds references to locals of the running
 * function, so it must not be called after that function returns.
 */
#include "cli/sync_command.hpp"

#include <chrono>
#include <mutex>
#include <ostream>

#include "core/util/text.hpp"

namespace quorvane::cli {

std::string describe_progress(const Json& step) {
    // Only a count held as an unsigned integer is printed; with done 3 and no total, the line
    // reads "details fetched 3 of ?".
    auto number = [&](const char* name) {
        const Json* value = find_member(step, name);
        return value && value->is_number_unsigned() ? std::to_string(value->get<unsigned long long>()) : "?";
    };
    auto counted = [&](const char* what) {
        return std::string(what) + " " + number("done") + " of " + number("total");
    };
    const std::string phase = optional_string(step, "phase").value_or("");
    if (phase == "listing") return "listing pull requests";
    if (phase == "details") return counted("details fetched");
    if (phase == "refreshing") return counted("known pull requests refreshed");
    if (phase == "ingesting") return counted("ingested");
    return terminal_safe_text(phase);
}

int run_sync_command(const service::OperationTable& table, const SyncCommand& command, std::ostream& out,
                     std::ostream& progress_out, bool progress_is_terminal) {
    std::mutex mutex;
    bool line_open = false;
    auto last_print = std::chrono::steady_clock::time_point{};
    service::CallContext context;
    context.progress = [&](const Json& step) {
        std::lock_guard lock(mutex);
        const Json* done = find_member(step, "done");
        const Json* total = find_member(step, "total");
        // A missing or zero total counts as finished, so such steps bypass the one-second limit,
        // as does 12 of 12 straight after 11 of 12.
        bool phase_done = !total || *total == 0 || (done && *done == *total);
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
    Json arguments = Json::object();
    if (command.query) arguments["githubSearchQuery"] = *command.query;
    if (command.force) arguments["force"] = true;
    try {
        Json result = table.call("syncDesktopGithubData", arguments, context);
        close_line();
        out << terminal_safe_text(optional_string(result, "status").value_or("")) << '\n';
        return 0;
    } catch (...) {
        // Clears the open progress line first, so that an error message printed later does not
        // land behind it.
        close_line();
        throw;
    }
}

}  // namespace quorvane::cli
