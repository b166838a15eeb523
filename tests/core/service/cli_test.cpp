#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/cli_runner.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using quorvane::testing::CliResult;
using quorvane::testing::run_cli;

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
        {"--github-api-base http://example.com call mirror_dir_names", 1,
         "The option --github-api-base accepts only http://127.0.0.1:PORT or an https address.\n"},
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
    std::ofstream(home.path() / "arguments.json") << R"({"name":"a/b"})";
    CliResult result = run_cli(home, "call remove_mirror_dir - < '" + (home.path() / "arguments.json").string() + "'");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output, "Refusing to remove unsafe mirror name: a/b\n");
}

TEST(Cli, ScratchDirLandsInTheUsersDataDirectory) {
    quorvane::testing::TempDir home;
    CliResult result = run_cli(home, "call codex_scratch_dir");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output,
              "\"" + (home.path() / ".local/share/app.quorvane.desktop/codex-scratch").string() + "\"\n");
}

}  // namespace
