// quorvane-cli: the same core as the desktop host, without a window.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include "cli/board_view.hpp"
#include "cli/sync_command.hpp"
#include "core/platform/paths.hpp"
#include "core/service/operations.hpp"
#include "core/sync/sync_engine.hpp"
#include "core/util/error.hpp"

namespace {

using quorvane::Error;
using quorvane::Json;
namespace service = quorvane::service;

constexpr const char* kUsage =
    "usage: quorvane-cli [options] call OPERATION [JSON]\n"
    "       quorvane-cli [options] list\n"
    "       quorvane-cli [options] board [--query Q] [--json]\n"
    "       quorvane-cli [options] sync [--query Q] [--force]\n"
    "\n"
    "  call OPERATION [JSON]  run one operation with a JSON object of named arguments\n"
    "                         (\"-\" reads them from stdin, so a token never shows in argv);\n"
    "                         prints the JSON result, or the error on stderr (exit 1)\n"
    "  list                   print the names of every operation\n"
    "  board [--query Q] [--json]\n"
    "                         the board: your moves, then those waiting on authors, then\n"
    "                         the rest; --json prints the getDesktopBoard result\n"
    "  sync [--query Q] [--force]\n"
    "                         bring the local picture up to date with GitHub (all followed\n"
    "                         repositories, or one board filter); prints synced,\n"
    "                         already-fresh or no-credentials, progress on stderr\n"
    "\n"
    "testing options (loopback fakes only):\n"
    "  --github-api-base URL  --github-web-base URL  --openrouter-base URL\n";

struct CommandLine {
    service::ServiceOptions options;
    std::vector<std::string> words;
};

CommandLine parse_command_line(int argc, char** argv) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        auto take_value = [&](std::string& target) {
            if (i + 1 >= argc) throw Error("The option " + word + " needs a value.");
            target = argv[++i];
            service::check_testing_address(word, target);
        };
        if (word == "--github-api-base") take_value(line.options.github_api_base);
        else if (word == "--github-web-base") take_value(line.options.github_web_base);
        else if (word == "--openrouter-base") take_value(line.options.openrouter_base);
        else if (word == "-h" || word == "--help") line.words = {"help"};
        else line.words.push_back(word);
    }
    return line;
}

// "-" reads the arguments from standard input: secrets such as a token must
// not appear in argv, where every user of the machine can read them.
std::string argument_text(const std::string& word) {
    if (word != "-") return word;
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

int run(int argc, char** argv) {
    CommandLine line = parse_command_line(argc, argv);
    if (line.words.empty() || line.words[0] == "help") {
        std::fputs(kUsage, line.words.empty() ? stderr : stdout);
        return line.words.empty() ? 2 : 0;
    }
    auto clock = std::make_shared<quorvane::SystemClock>();
    auto sleeper = std::make_shared<quorvane::RealSleeper>();
    service::ServiceContext context(quorvane::platform::AppPaths::from_environment(), clock, sleeper, line.options);
    service::OperationTable table = service::make_operation_table(context);

    const std::string& command = line.words[0];
    if (command == "list" && line.words.size() == 1) {
        for (const auto& name : table.names()) std::cout << name << '\n';
        return 0;
    }
    if (command == "call" && (line.words.size() == 2 || line.words.size() == 3)) {
        Json arguments = line.words.size() == 3 ? quorvane::parse_json_strict(argument_text(line.words[2]))
                                                : Json::object();
        Json result = table.call(line.words[1], arguments);
        std::cout << result.dump(2) << '\n';
        return 0;
    }
    if (command == "board") {
        auto colour = isatty(STDOUT_FILENO) && !std::getenv("NO_COLOR") ? quorvane::cli::Colour::On
                                                                        : quorvane::cli::Colour::Off;
        return quorvane::cli::run_board_command(table, {line.words.begin() + 1, line.words.end()}, std::cout, colour);
    }
    if (command == "sync")
        return quorvane::cli::run_sync_command(context.sync_engine(), {line.words.begin() + 1, line.words.end()},
                                               std::cout, std::cerr, isatty(STDERR_FILENO));
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Standard output carries results only (JSON for "call"); the core's
    // warnings go to standard error.
    spdlog::set_default_logger(spdlog::stderr_logger_mt("quorvane-cli"));
    try {
        return run(argc, argv);
    } catch (const std::exception& failure) {
        std::cerr << service::failure_sentence(failure) << '\n';
        return 1;
    }
}
