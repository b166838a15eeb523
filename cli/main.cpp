// quorvane-cli: the same core as the desktop host, without a window.
#include <pthread.h>
#include <signal.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/board_view.hpp"
#include "cli/command_line.hpp"
#include "cli/cycle_command.hpp"
#include "cli/review_view.hpp"
#include "cli/status_view.hpp"
#include "cli/sync_command.hpp"
#include "cli/terminal.hpp"
#include "core/background/cycle.hpp"
#include "core/platform/paths.hpp"
#include "core/platform/process_runner.hpp"
#include "core/service/operations.hpp"
#include "core/util/error.hpp"
#include "core/util/text.hpp"

namespace {

using quorvane::Json;
namespace cli = quorvane::cli;
namespace service = quorvane::service;

// Ctrl-C, SIGTERM and SIGHUP end every child process group (git, the agent)
// before the CLI exits: their default action would leave an agent running
// for up to 45 minutes, or a git writing into a mirror whose lock is gone.
// Called before any other thread starts, so every thread inherits the mask
// and only the waiting thread ever sees these signals.
void end_children_on_termination_signals() {
    // Static because the detached thread goes on using the set after this function has returned;
    // it also lets the lambda use it without a capture.
    static sigset_t signals;
    sigemptyset(&signals);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal_number);
    // sigwait needs the signals blocked. Left unblocked, they could take their default action and
    // end the process before the thread below gets to act.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([] {
        int received = 0;
        // A nonzero result means that no signal was received, so the wait starts again.
        while (sigwait(&signals, &received) != 0) {
        }
        quorvane::platform::terminate_all_children();
        // The children are ended first, because nothing runs after this line. _Exit skips
        // destructors and exit handlers, which the main thread might still be in the middle of
        // needing. The code follows the shell's convention: SIGINT (2) gives 130, SIGTERM (15)
        // gives 143.
        std::_Exit(128 + received);
    }).detach();
}

// "-" reads the arguments from standard input: secrets such as a token must
// not appear in argv, where every user of the machine can read them.
std::string argument_text(const std::string& word) {
    if (word != "-") return word;
    // Reads up to the end of input, line breaks included, so at a terminal it waits until the user
    // closes the input.
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

// The parser keeps references to these members and fills them while parsing, so the record has to
// outlive the parse; run declares it before the app for that reason.
struct Command {
    service::ServiceOptions options;
    std::string operation;
    std::string arguments;
    cli::BoardCommand board;
    cli::SyncCommand sync;
    cli::ReviewCommand review;
    cli::CycleCommand cycle;
};

// Works in a fixed order: register the subcommands, parse, copy the optional queries, build the
// service, then carry out the one subcommand that was named. A UsageError or a failed operation
// leaves as an exception, which main turns into an exit code.
int run(int argc, char** argv) {
    Command command;
    CLI::App app(
        "The headless Quorvane: call any operation, sync with GitHub, show the board, run the background cycle.",
        "quorvane-cli");
    // Exactly one subcommand must be named, which the chain of tests at the end relies on.
    app.require_subcommand(1);

    CLI::App* call =
        app.add_subcommand("call",
                           "Run one operation with a JSON object of named arguments and print its JSON result. "
                           "\"-\" reads the arguments from standard input, so a token or key never shows in argv.");
    call->add_option("OPERATION", command.operation, "the operation's name (see list)")->required();
    // Not required: an operation without arguments can be called by its name alone.
    call->add_option("JSON", command.arguments, "the arguments, or - to read them from standard input");

    CLI::App* list = app.add_subcommand("list", "Print the names of every operation.");

    CLI::App* board =
        app.add_subcommand("board", "The board: your moves, then those waiting on authors, then the rest.");
    // The queries are parsed into plain strings and moved to the optional members later, once it
    // is known whether the option was given at all.
    std::string board_query;
    board->add_option("--query", board_query, "a board filter: a GitHub search query")->type_name("Q");
    board->add_flag("--json", command.board.json, "print the getDesktopBoard result as JSON");

    CLI::App* sync =
        app.add_subcommand("sync",
                           "Bring the local picture up to date with GitHub (all followed repositories, or one board "
                           "filter); prints synced, already-fresh or no-credentials, progress on stderr.");
    std::string sync_query;
    sync->add_option("--query", sync_query, "a board filter: a GitHub search query")->type_name("Q");
    sync->add_flag("--force", command.sync.force, "sync even when the last sync is recent or failed");

    CLI::App* review =
        app.add_subcommand("review",
                           "Run a local code review of one pull request with the Codex agent; prints the verdict, "
                           "then each finding's location, priority, category and title.");
    review->add_option("ID", command.review.pull_request_id, "the pull request's id")->required();
    std::string review_query;
    review->add_option("--query", review_query, "a board filter: a GitHub search query")->type_name("Q");
    review->add_flag("--json", command.review.json, "print the generateDesktopAiReview result as JSON");

    CLI::App* status =
        app.add_subcommand("status",
                           "The last sync, the followed repositories and board filter, the database and the GitHub "
                           "quota left.");

    CLI::App* cycle = app.add_subcommand(
        "cycle",
        "Run one background cycle as the desktop app does in the tray: sync the stored board filter, then, as the "
        "AI settings and preview switches say, the AI dashboard and briefs and the automatic code review; prints "
        "what each step did. For a timer on a machine without a tray.");
    cycle->add_flag("--force", command.cycle.force, "sync even when the last sync is recent or failed");

    // Must follow the last add_subcommand: it walks the subcommands registered so far, and one
    // added later would not accept these options after its name.
    cli::add_testing_options(app, command.options);
    app.footer(
        "A failed operation prints one sentence on stderr and exits with 1; a command line that "
        "cannot be read exits with 2.");

    // Drops the program name. With argc at 0 there is none to drop, and the range is empty instead
    // of starting past its end.
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (cli::parse_command_line(app, arguments, command.options) == cli::ParseResult::HelpRequested) {
        std::cout << cli::help_text(app);
        return 0;
    }
    // Counting the occurrences keeps an empty query that was typed apart from one that was left
    // out; only the latter leaves the member unset.
    if (board->count("--query") > 0) command.board.query = board_query;
    if (sync->count("--query") > 0) command.sync.query = sync_query;
    if (review->count("--query") > 0) command.review.query = review_query;

    auto clock = std::make_shared<quorvane::SystemClock>();
    auto sleeper = std::make_shared<quorvane::RealSleeper>();
    // Built only after the parse, which fills the options, and after the help has returned, which
    // needs no service. The table is made from the context and, being declared after it, is
    // destroyed before it.
    service::ServiceContext context(quorvane::platform::AppPaths::from_environment(), clock, sleeper, command.options);
    service::OperationTable table = service::make_operation_table(context);

    if (*list) {
        for (const auto& name : table.names()) std::cout << name << '\n';
        return 0;
    }
    if (*call) {
        // Only a JSON word left out altogether stands for an empty object. An empty word that was
        // typed has a count of 1 and goes to the strict parser like any other text.
        Json arguments = command.arguments.empty() && call->count("JSON") == 0
                             ? Json::object()
                             : quorvane::parse_json_strict(argument_text(command.arguments));
        std::cout << cli::terminal_json(table.call(command.operation, arguments)) << '\n';
        return 0;
    }
    if (*board) {
        // Colour needs standard output to be a terminal, so a pipe or a file gets plain text.
        // Setting NO_COLOR turns it off whatever its value, even an empty one.
        auto colour = isatty(STDOUT_FILENO) && !std::getenv("NO_COLOR") ? cli::Colour::On : cli::Colour::Off;
        return cli::run_board_command(table, command.board, std::cout, colour);
    }
    // The terminal test is made on standard error, not on standard output as for the board,
    // because that is where the progress goes.
    if (*sync) return cli::run_sync_command(table, command.sync, std::cout, std::cerr, isatty(STDERR_FILENO));
    if (*review) return cli::run_review_command(table, command.review, std::cout);
    if (*status) return cli::run_status_command(table, std::cout, clock->now());
    if (*cycle) return cli::run_cycle_command(context.cycle(), command.cycle, std::cout, std::cerr);
    // Not reached while each registered subcommand has a branch above. A new one without a branch
    // would end here, with exit code 2 and no message.
    return cli::kUsageExitCode;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to stay the first statement: a thread started earlier, by the logger for instance, would
    // not inherit the blocked signals and could receive one with its default action.
    end_children_on_termination_signals();
    // Standard output carries results only (JSON for "call"); the core's
    // warnings go to standard error.
    spdlog::set_default_logger(spdlog::stderr_logger_mt("quorvane-cli"));
    // The order of the handlers matters, since the first that fits is taken: behind the general
    // one, a UsageError would exit with 1 like a failed operation.
    try {
        return run(argc, argv);
    } catch (const cli::UsageError& refused) {
        // The sentence may quote a word from the command line, so it is cleaned of control
        // characters as well.
        std::cerr << quorvane::terminal_safe_text(refused.what()) << '\n';
        return cli::kUsageExitCode;
    } catch (const std::exception& failure) {
        // A failure may quote GitHub (a message, a title): no control characters reach the terminal.
        std::cerr << quorvane::terminal_safe_text(service::failure_sentence(failure)) << '\n';
        return 1;
    }
}
