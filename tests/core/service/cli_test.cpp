#include <array>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace {

struct CliResult {
    int exit_code;
    std::string output;  // stdout and stderr together
};

// Runs the real CLI with its per-user directories below a fresh home.
CliResult run_cli(const quorvane::testing::TempDir& home, const std::string& arguments) {
    std::string command = "env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME='" + home.path().string() + "' " +
                          QUORVANE_CLI_PATH + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    std::array<char, 4096> buffer;
    while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
    int status = pclose(pipe);
    return {WEXITSTATUS(status), output};
}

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

TEST(Cli, ScratchDirLandsInTheUsersDataDirectory) {
    quorvane::testing::TempDir home;
    CliResult result = run_cli(home, "call codex_scratch_dir");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output,
              "\"" + (home.path() / ".local/share/app.quorvane.desktop/codex-scratch").string() + "\"\n");
}

}  // namespace
