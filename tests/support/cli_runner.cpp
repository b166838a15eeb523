#include "tests/support/cli_runner.hpp"

#include <sys/wait.h>

#include <array>
#include <cstdio>

namespace quorvane::testing {

CliResult run_cli(const TempDir& home, const std::string& arguments, Streams streams) {
    // The home's own programs (a fake git or codex a test installs there)
    // come first, as a user's ~/.local/bin on their PATH would.
    const std::string home_path = home.path().string();
    std::string command = "env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME='" + home_path + "' PATH='" + home_path +
                          "/.local/bin':\"$PATH\" " + QUORVANE_CLI_PATH + " " + arguments +
                          (streams == Streams::Both ? " 2>&1" : " 2>/dev/null");
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {-1, "could not start the CLI"};
    std::string output;
    std::array<char, 4096> buffer;
    while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
    int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

}  // namespace quorvane::testing
