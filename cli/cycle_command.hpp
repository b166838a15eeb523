#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "core/background/cycle.hpp"

namespace quorvane::cli {

struct CycleCommand {
    bool force = false;
};

// What one background cycle did, a line per step: the sync's answer, the
// tray's first line and queue, the AI pass and the automatic review (each
// with why it did not run, when it did not). Texts from outside are printed
// without control characters.
std::string render_cycle_report(const background::CycleReport& report);

// The sentence of the first failure the cycle met (the sync, the AI pass, a
// review), or nothing when every step that ran succeeded.
std::optional<std::string> first_cycle_failure(const background::CycleReport& report);

// Runs one cycle on the calling thread, prints the report to `out` and the
// first failure's sentence to `errors`. Returns the exit code: 1 when a step
// failed.
int run_cycle_command(background::Cycle& cycle, const CycleCommand& command, std::ostream& out, std::ostream& errors);

}  // namespace quorvane::cli
