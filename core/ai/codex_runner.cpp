/*
 * Adapts the general tool runner to the shape that Codex calls use: the request's directory, time
 * limit and output cap become tool options, and the outcome is folded back into one ending, a code
 * and two texts. The system variant builds a tool runner over real processes, with a search path
 * based on the user's home, and passes it to the same adapter.
 */
#include "core/ai/codex_runner.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "core/platform/process_runner.hpp"
#include "core/review/tool_runner.hpp"

namespace quorvane::ai {

namespace {

// An empty HOME counts as unset; the password entry is asked next, and the root is the last
// resort.
std::filesystem::path user_home() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

}  // namespace

CodexProcessRunner codex_process_runner(std::shared_ptr<const review::ToolRunner> tools) {
    return [tools = std::move(tools)](const CodexProcessRequest& request) {
        review::ToolRunOptions options;
        options.working_directory = request.working_directory;
        options.time_limit = request.time_limit;
        options.output_cap = request.output_cap;
        review::ToolRunResult ran = tools->run_tool(kCodexProgram, request.arguments, options);
        CodexProcessResult result;
        // A run that both timed out and hit the cap is reported as timed out.
        result.ending = ran.timed_out       ? CodexProcessEnding::TimedOut
                        : ran.output_capped ? CodexProcessEnding::OutputTooLarge
                                            : CodexProcessEnding::Exited;
        result.code = ran.code;
        result.standard_output = std::move(ran.stdout_text);
        result.standard_error = std::move(ran.stderr_text);
        return result;
    };
}

CodexProcessRunner system_codex_process_runner(const platform::AppPaths& paths) {
    return codex_process_runner(std::make_shared<review::ToolRunner>(std::make_shared<platform::SystemProcessRunner>(),
                                                                     review::tool_search_path(user_home()),
                                                                     paths.data_dir / "mirrors"));
}

}  // namespace quorvane::ai
