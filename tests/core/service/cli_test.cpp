/*
 * Runs the command line program in a temporary home directory and checks its exit code and what it
 * prints. Most tests are tables of an argument line, an expected code and an expected text, passed
 * one by one to run_cli. The codes carry a meaning: 0 for success and help, 1 for an operation
 * that failed, 2 for a command line that could not be understood. State lives in the home
 * directory, so runs that share one see what an earlier run saved.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/cli_runner.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using quorvane::testing::CliResult;
using quorvane::testing::run_cli;

// The failures print one plain sentence and exit with 1. A member given twice is refused instead
// of letting one of the two values win, and "a..b" is refused as a name although it holds no
// slash.
TEST(Cli, CallPrintsJsonOrOneErrorSentence) {
    quorvane::testing::TempDir home;
    struct Case {
        const char* arguments;
        int exit_code;
        const char* output;
    };
    const Case cases[] = {
        {"call mirror_dir_names", 0, "[]\n"},
        {"call remove_mirror_dir '{\"name\":\"a..b\"}'", 1, "Refusing to remove unsafe mirror name: a..b\n"},
        {"call remove_mirror_dir '{}'", 1, "Missing argument \"name\" for command \"remove_mirror_dir\".\n"},
        {"call remove_mirror_dir '{\"name\":1,\"name\":\"x\"}'", 1, "The JSON text gives the member \"name\" twice.\n"},
        {"call no_such_operation", 1, "Unknown command \"no_such_operation\".\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        CliResult result = run_cli(home, c.arguments);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.output, c.output);
    }
}

TEST(Cli, ADashReadsTheArgumentsFromStandardInput) {
    quorvane::testing::TempDir home;
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the program reads it.
    std::ofstream(home.path() / "arguments.json") << R"({"name":"a/b"})";
    // The "<" and the quotes are there for a shell. The single quotes keep a directory name with
    // spaces in one piece.
    CliResult result = run_cli(home, "call remove_mirror_dir - < '" + (home.path() / "arguments.json").string() + "'");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output, "Refusing to remove unsafe mirror name: a/b\n");
}

// The secret travels through standard input, so it does not appear among the arguments. The output
// may say that a token is configured but must not repeat it.
TEST(Cli, ADashReadsASecretFromStandardInputAndTheCallSucceeds) {
    quorvane::testing::TempDir home;
    std::ofstream(home.path() / "settings.json") << R"({"repositories":"octo/widgets","token":"ghp_from_stdin"})";
    CliResult saved =
        run_cli(home, "call saveDesktopGithubSettings - < '" + (home.path() / "settings.json").string() + "'");
    ASSERT_EQ(saved.exit_code, 0) << saved.output;
    EXPECT_NE(saved.output.find("\"tokenConfigured\": true"), std::string::npos) << saved.output;
    EXPECT_EQ(saved.output.find("ghp_from_stdin"), std::string::npos) << saved.output;
    // A second run in the same home, which shows that the token was stored and not just accepted.
    CliResult status = run_cli(home, "call getDesktopGithubSettingsStatus");
    EXPECT_NE(status.output.find("\"tokenConfigured\": true"), std::string::npos) << status.output;
}

// A command line that cannot be run exits with 2 and one sentence; an
// operation that fails exits with 1.
TEST(Cli, CommandLineMistakesExitWithTwoOperationFailuresWithOne) {
    quorvane::testing::TempDir home;
    struct Case {
        const char* arguments;
        int exit_code;
        // A null pointer means that the exact wording is not fixed; the output then has to be a
        // single line.
        const char* output;
    };
    const Case cases[] = {
        {"", 2, "Name a command: call, list, board, sync, review, status or cycle (see quorvane-cli --help).\n"},
        {"sync --query", 2, "The option --query needs a value.\n"},
        {"board --query", 2, "The option --query needs a value.\n"},
        {"list --github-api-base", 2, "The option --github-api-base needs a value.\n"},
        {"--openrouter-base", 2, "The option --openrouter-base needs a value.\n"},
        {"--verbose list", 2, "Unknown option --verbose.\n"},
        {"board --verbose", 2, "Unknown option --verbose.\n"},
        {"sync --json", 2, "Unknown option --json.\n"},
        {"status --force", 2, "Unknown option --force.\n"},
        {"list extra", 2, "The list command does not take \"extra\".\n"},
        {"call a '{}' extra", 2, "The call command does not take \"extra\".\n"},
        {"frobnicate", 2, "Unknown command \"frobnicate\"; see quorvane-cli --help.\n"},
        {"call", 2, "The call command needs the OPERATION argument.\n"},
        {"--github-api-base http://example.com call mirror_dir_names", 2,
         "The option --github-api-base accepts only http://127.0.0.1:PORT or an https address.\n"},
        {"list --github-web-base ftp://127.0.0.1:1", 2,
         "The option --github-web-base accepts only http://127.0.0.1:PORT or an https address (or a file:// root).\n"},
        // Read correctly, but the operation fails.
        {"call no_such_operation", 1, "Unknown command \"no_such_operation\".\n"},
        {"call mirror_dir_names '{'", 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        CliResult result = run_cli(home, c.arguments);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.output;
        // The message for broken JSON is not compared word for word; counting line ends still
        // makes sure that it is one line.
        if (c.output)
            EXPECT_EQ(result.output, c.output);
        else
            EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
    }
}

// The options may stand before the command, after its arguments or between the two, and a base
// address may end in a slash. The result has to be the same as without them.
TEST(Cli, TestingOptionsAreAcceptedBeforeOrAfterTheCommand) {
    quorvane::testing::TempDir home;
    for (const char* arguments :
         {"--github-api-base http://127.0.0.1:9 --github-web-base http://127.0.0.1:9/ --openrouter-base "
          "https://router.example call mirror_dir_names",
          "call mirror_dir_names --github-api-base http://127.0.0.1:9 --openrouter-base http://127.0.0.1:9",
          "call --github-web-base https://git.example mirror_dir_names '{}'"}) {
        SCOPED_TRACE(arguments);
        CliResult result = run_cli(home, arguments);
        EXPECT_EQ(result.exit_code, 0) << result.output;
        EXPECT_EQ(result.output, "[]\n");
    }
}

TEST(Cli, HelpDescribesEachCommandAndExitsWithZero) {
    quorvane::testing::TempDir home;
    struct Case {
        const char* arguments;
        // Words that must occur somewhere in the help text. Searching for them, and not comparing
        // the whole, lets the wording change freely.
        std::vector<std::string> mentions;
    };
    const Case cases[] = {
        {"--help",
         {"call", "list", "board", "sync", "status", "--github-api-base", "--github-web-base", "--openrouter-base",
          "exits with 2"}},
        {"-h", {"status"}},
        {"call --help", {"OPERATION", "JSON", "standard input"}},
        {"board -h", {"--query", "--json"}},
        {"sync --help", {"--query", "--force"}},
        {"status --help", {"quota"}},
        {"list --help", {"operation"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        CliResult result = run_cli(home, c.arguments);
        EXPECT_EQ(result.exit_code, 0) << result.output;
        for (const std::string& mention : c.mentions)
            EXPECT_NE(result.output.find(mention), std::string::npos) << mention << " in\n" << result.output;
    }
    // Help never opens the store.
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".config"));
}

// The path follows from the home directory given to the run, so the user's real data directory
// stays out of it. The quotes belong to the output, which is a JSON string.
TEST(Cli, ScratchDirLandsInTheUsersDataDirectory) {
    quorvane::testing::TempDir home;
    CliResult result = run_cli(home, "call codex_scratch_dir");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output,
              "\"" + (home.path() / ".local/share/app.quorvane.desktop/codex-scratch").string() + "\"\n");
}

}  // namespace
