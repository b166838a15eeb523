#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/git/tool_search.hpp"
#include "core/platform/process_runner.hpp"
#include "core/util/json.hpp"

namespace quorvane::review {

// What one run of git or codex did. `code` is -1 when the program ended
// without an exit code (a signal, a time-out, the output cap, a stop). A run
// that passed its time limit has "<program> did not finish within N
// minutes." (or seconds) as its standard error.
struct ToolRunResult {
    int code = -1;
    std::string stdout_text;
    std::string stderr_text;
    bool timed_out = false;
    bool output_capped = false;
};

// { code, stdout, stderr }.
Json to_json(const ToolRunResult& result);

// The credentials git needs for one repository host: the header goes into
// the child's environment as URL-scoped configuration, so it is sent only to
// addresses under `url_prefix` and never appears in argv.
// Keep in memory only; never log it.
struct GitAuthorization {
    std::string url_prefix;  // e.g. "https://github.com/"
    std::string header;      // "Authorization: Basic …"
    std::string token;       // for redaction
};

// "Authorization: Basic " + Base64("x-access-token:" + token).
std::string authorization_header(const std::string& token);

// Replaces the token, its Base64 form and the header by "[redacted]".
std::string redact_secrets(std::string text, const GitAuthorization* authorization);

// How long local git work (a diff, a worktree command, a file read) may take.
inline constexpr std::chrono::milliseconds kDefaultToolTimeLimit = std::chrono::minutes(10);

// A transfer (clone, fetch, the checkout that downloads a blob-less mirror's
// files) may take hours for a large repository on a slow line; it is given up
// when it stalls, below 1 KB/s for a minute (git's own low-speed limit, set in
// the fixed environment), and in any case after kTransferTimeLimit, so a
// transfer that trickles on or work after the download that never ends cannot
// hold its mirror's lock for the rest of the day.
enum class ToolRunKind { Local, Transfer };
inline constexpr std::chrono::milliseconds kTransferTimeLimit = std::chrono::hours(2);

struct ToolRunOptions {
    std::optional<std::filesystem::path> working_directory;
    // Set in the child's environment (after the fixed git environment, so a
    // caller cannot loosen it for git: fixed names win).
    std::vector<std::pair<std::string, std::string>> extra_environment;
    // git only; ignored for other programs.
    const GitAuthorization* authorization = nullptr;
    ToolRunKind kind = ToolRunKind::Local;
    // Replaces the runner's limit for local work (codex brings its own).
    std::optional<std::chrono::milliseconds> time_limit;
    // Either stream growing past this ends the run (`output_capped`).
    std::size_t output_cap = platform::kDefaultOutputCap;
    std::stop_token stop;
};

// Runs "git" and "codex", nothing else. Git runs in a fixed environment: no
// inherited GIT_* variables or askpass helpers, no system or user
// configuration or attributes, C locale, no terminal prompts, no repository
// discovery above the mirrors directory, unquoted paths, and a stall limit on
// transfers; so what the readers parse never depends on the user's git
// settings. Proxy and certificate variables of the environment still apply.
//
// Both are looked up along `search_path`, which is also the child's PATH;
// codex gets the directory it was found in put first, so a node installed
// beside it is the one its script starts with.
//
// Thread safe (const; the process runner must be thread safe).
class ToolRunner {
public:
    // `local_time_limit` bounds every run that is not a transfer and brings
    // no limit of its own.
    ToolRunner(std::shared_ptr<platform::ProcessRunner> processes, std::string search_path,
               std::filesystem::path mirrors_dir, std::chrono::milliseconds local_time_limit = kDefaultToolTimeLimit);

    // Throws Error when the program is neither git nor codex, or cannot be
    // started (its text is redacted); every way a started program ends is a
    // result.
    ToolRunResult run_tool(const std::string& program, const std::vector<std::string>& arguments,
                           const ToolRunOptions& options = {}) const;

    const std::string& search_path() const { return search_path_; }
    const std::filesystem::path& mirrors_dir() const { return mirrors_dir_; }

private:
    std::shared_ptr<platform::ProcessRunner> processes_;
    std::string search_path_;
    std::filesystem::path mirrors_dir_;
    std::chrono::milliseconds local_time_limit_;
};

// "N minutes" for whole minutes, else "N seconds" (rounded up, at least 1).
std::string time_limit_text(std::chrono::milliseconds limit);

}  // namespace quorvane::review
