#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "core/service/context.hpp"
#include "core/util/error.hpp"

// The command-line rules both executables share (quorvane-cli and the
// desktop host): the testing options, and how a command line the user got
// wrong is reported. Kept out of core/: only the two programs parse argv.
namespace quorvane::cli {

// A command line that cannot be run as written: a missing value, an unknown
// option or word, a value the option refuses. The programs print the one
// sentence and exit with code 2; exit code 1 stays for failed operations.
class UsageError : public Error {
public:
    using Error::Error;
};

inline constexpr int kUsageExitCode = 2;

// --github-api-base, --github-web-base and --openrouter-base, filling
// `options`, on `app` and each of its subcommands (add those first). The
// addresses are checked by parse_command_line.
void add_testing_options(CLI::App& app, service::ServiceOptions& options);

enum class ParseResult { Run, HelpRequested };

// Parses `arguments` (argv without the program name) into what was
// registered on `app` and its subcommands. Returns HelpRequested for -h/--help anywhere (print
// help_text). Throws UsageError with one sentence for everything it refuses,
// including testing addresses that are neither a loopback fake nor https.
// REQUIRES: `testing` is the record add_testing_options filled.
ParseResult parse_command_line(CLI::App& app, const std::vector<std::string>& arguments,
                               const service::ServiceOptions& testing);

// The help of the subcommand that was named, else of the program.
// REQUIRES: `app` is the program, not one of its subcommands.
std::string help_text(const CLI::App& app);

}  // namespace quorvane::cli
