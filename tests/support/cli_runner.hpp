#pragma once

#include <string>

#include "tests/support/temp_dir.hpp"

namespace quorvane::testing {

struct CliResult {
    int exit_code;
    std::string output;  // stdout and stderr together
};

// Runs the real quorvane-cli as a new process whose per-user directories all
// lie below `home` (XDG variables unset, HOME set), so each call is a fresh
// start of the program over the same files.
// `Streams::StdoutOnly` leaves standard error out of `output` (for results
// that must parse while the core logs warnings).
enum class Streams { Both, StdoutOnly };
CliResult run_cli(const TempDir& home, const std::string& arguments, Streams streams = Streams::Both);

}  // namespace quorvane::testing
