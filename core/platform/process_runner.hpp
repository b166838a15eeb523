#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::platform {

// Output beyond this many bytes on either stream ends the child: nothing we
// run has a reason to print that much, and a runaway must not exhaust memory.
inline constexpr std::size_t kDefaultOutputCap = std::size_t{64} * 1024 * 1024;

// How long a run may take when the request says nothing else.
inline constexpr std::chrono::milliseconds kDefaultProcessTimeLimit = std::chrono::minutes(10);

// One program run. The program is started directly from the argument vector
// (no shell ever parses it), with standard input from /dev/null, in a process
// group of its own, and with none of our descriptors beyond the two pipes.
// The child is killed (SIGKILL) when the thread that started it dies, so a
// killed app takes its children along.
struct ProcessRequest {
    // A bare name is looked up along `search_path`; a name with "/" is used
    // as it stands.
    std::string program;
    std::vector<std::string> arguments;
    std::optional<std::filesystem::path> working_directory;
    // Becomes the child's PATH and is the only place the program is looked
    // up; our own PATH plays no part.
    std::string search_path;
    // The child's environment: ours (or `environment`, when given), without
    // the names in `unset_names` and without any name beginning with one of
    // `unset_prefixes`, then with `overrides` set (later entries win), then
    // PATH = search_path.
    std::optional<std::vector<std::pair<std::string, std::string>>> environment;
    std::vector<std::string> unset_names;
    std::vector<std::string> unset_prefixes;
    std::vector<std::pair<std::string, std::string>> overrides;
    // The run is ended (its whole process group killed) when it takes longer;
    // nothing means no overall limit (the program watches its own progress).
    std::optional<std::chrono::milliseconds> time_limit = kDefaultProcessTimeLimit;
    std::size_t output_cap = kDefaultOutputCap;
    // Requesting a stop kills the process group at once.
    std::stop_token stop;
};

struct ProcessResult {
    int exit_code = -1;         // -1 when the process ended without one (a signal)
    std::optional<int> signal;  // the signal that ended it
    std::string stdout_text;    // UTF-8; invalid sequences read as U+FFFD
    std::string stderr_text;
    bool timed_out = false;      // killed because the time limit passed
    bool output_capped = false;  // killed because a stream passed the cap
    bool cancelled = false;      // killed because a stop was requested or the app quits
};

// Runs programs. An interface so tests and callers can substitute a fake;
// SystemProcessRunner is the real one.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Waits for the program to end and returns what it did. Throws Error only
    // when the program cannot be started (not found on the search path, not
    // executable, no working directory, the app quitting); every way a started
    // program ends is a result.
    virtual ProcessResult run(const ProcessRequest& request) = 0;
};

class SystemProcessRunner final : public ProcessRunner {
public:
    ProcessResult run(const ProcessRequest& request) override;
};

// Where `program` would be started from: the first regular, executable file
// of that name in the colon-separated `search_path` (empty entries are
// skipped, so the working directory is never searched). A name containing
// "/" is returned unchanged.
std::optional<std::filesystem::path> find_program(const std::string& program, const std::string& search_path);

// Kills the process group of every child still running and refuses to start
// new ones; for quitting the app. Thread safe; idempotent.
void terminate_all_children();

// For tests that call terminate_all_children: allows starting children again.
void allow_children_again();

// How many children are running now; for tests.
std::size_t running_child_count();

}  // namespace quorvane::platform
