/*
 * Turns a Codex request into a run of the codex program and its outcome into a CodexProcessResult.
 * The runner asks the installation for a known refusal before a run and reports a new one after
 * it, so both must share one CodexInstallation for that knowledge to carry over. The system
 * functions keep such installations in a map for the life of the process.
 */
#include "core/ai/codex_runner.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#include "core/git/tool_runner.hpp"
#include "core/platform/process_runner.hpp"

namespace quorvane::ai {

namespace {

std::filesystem::path user_home() {
    // An empty HOME counts as unset; the password database is asked next, and "/" is the last
    // resort.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

}  // namespace

CodexProcessRunner codex_process_runner(std::shared_ptr<CodexInstallation> installation) {
    return [installation = std::move(installation)](const CodexProcessRequest& request) {
        const bool ephemeral =
            std::find(request.arguments.begin(), request.arguments.end(), "--ephemeral") != request.arguments.end();
        if (ephemeral)
            if (auto refusal = installation->refusal()) throw CodexUnusable(*refusal);
        review::ToolRunOptions options;
        options.working_directory = request.working_directory;
        options.time_limit = request.time_limit;
        options.output_cap = request.output_cap;
        review::ToolRunResult ran = run_codex_program(installation->tools(), request.arguments, options);
        // Both signs are needed, a failing exit and the refusal on standard error, before the
        // installation blocks later runs of this file.
        if (ephemeral && ran.code != 0 && codex_refused_ephemeral(ran.stderr_text))
            installation->note_ephemeral_refused();
        CodexProcessResult result;
        // A run marked both timed out and capped is reported as timed out.
        result.ending = ran.timed_out       ? CodexProcessEnding::TimedOut
                        : ran.output_capped ? CodexProcessEnding::OutputTooLarge
                                            : CodexProcessEnding::Exited;
        result.code = ran.code;
        result.standard_output = std::move(ran.stdout_text);
        result.standard_error = std::move(ran.stderr_text);
        return result;
    };
}

CodexProcessRunner codex_process_runner(std::shared_ptr<const review::ToolRunner> tools) {
    return codex_process_runner(std::make_shared<CodexInstallation>(std::move(tools)));
}

std::shared_ptr<CodexInstallation> system_codex_installation(const platform::AppPaths& paths) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<CodexInstallation>> installations;
    std::string search_path = review::tool_search_path(user_home());
    std::filesystem::path mirrors_dir = paths.data_dir / "mirrors";
    std::lock_guard lock(mutex);
    // The reference is to the map's own slot, so filling it below stores the installation; the
    // lock covers lookup and filling, and two first callers get the same one.
    std::shared_ptr<CodexInstallation>& installation = installations[search_path + '\n' + mirrors_dir.string()];
    if (!installation)
        installation = std::make_shared<CodexInstallation>(std::make_shared<review::ToolRunner>(
            std::make_shared<platform::SystemProcessRunner>(), search_path, mirrors_dir));
    return installation;
}

CodexProcessRunner system_codex_process_runner(const platform::AppPaths& paths) {
    return codex_process_runner(system_codex_installation(paths));
}

}  // namespace quorvane::ai
