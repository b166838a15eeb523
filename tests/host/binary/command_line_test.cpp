// The desktop executable's options, through the real binary. It reads its
// options before GTK starts, so none of this needs a display.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace {

struct HostResult {
    int exit_code;
    std::string output;  // stdout and stderr together
};

// Runs the binary through the shell with both display variables removed. Dropping the XDG
// variables as well leaves HOME, a temporary directory, as the base for user files. The arguments
// are pasted in unquoted, so the shell splits "--automation --help" into two words.
HostResult run_host(const quorvane::testing::TempDir& home, const std::string& arguments) {
    std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME='" +
                          home.path().string() + "' " + QUORVANE_HOST_PATH + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {-1, "could not start the host"};
    std::string output;
    std::array<char, 4096> buffer;
    while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
    int status = pclose(pipe);
    // An exit status exists only after a normal exit; anything else becomes -1, which matches
    // neither expected code.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(HostCommandLine, HelpListsTheSharedOptionsWithoutADisplay) {
    quorvane::testing::TempDir home;
    // The last case checks that help still wins when another option comes before it.
    for (const char* arguments : {"--help", "-h", "--automation --help"}) {
        SCOPED_TRACE(arguments);
        HostResult result = run_host(home, arguments);
        EXPECT_EQ(result.exit_code, 0) << result.output;
        for (const char* option : {"--automation", "--github-api-base", "--github-web-base", "--openrouter-base",
                                   "--background-tick-seconds", "--keep-gpu-compositing"})
            EXPECT_NE(result.output.find(option), std::string::npos) << option << " in\n" << result.output;
    }
}

// Compares the whole output, so an extra warning or a second line fails as much as a wrong
// sentence does.
TEST(HostCommandLine, MistakesExitWithTwoAndOneSentence) {
    quorvane::testing::TempDir home;
    struct Case {
        const char* arguments;
        const char* output;
    };
    const Case cases[] = {
        {"--verbose", "Unknown option --verbose.\n"},
        {"--github-api-base", "The option --github-api-base needs a value.\n"},
        {"--automation --openrouter-base", "The option --openrouter-base needs a value.\n"},
        {"--github-web-base http://10.0.0.1:80",
         "The option --github-web-base accepts only http://127.0.0.1:PORT or an https address (or a file:// root).\n"},
        {"--background-tick-seconds 0",
         "The option --background-tick-seconds needs a whole number of seconds from 1 to 86400.\n"},
        {"stray", "Unknown argument \"stray\"; see quorvane --help.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        HostResult result = run_host(home, c.arguments);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.output, c.output);
    }
}

}  // namespace
