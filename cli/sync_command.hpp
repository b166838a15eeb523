#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/sync/sync_engine.hpp"

namespace quorvane::cli {

// The words after "sync": [--query Q] [--force]. Throws Error on anything else.
sync::SyncRequest parse_sync_command(const std::vector<std::string>& words);

// One progress line, e.g. "details fetched 3 of 12".
std::string describe_progress(const sync::SyncProgress& progress);

// Runs one sync, printing progress to `progress_out` (rewriting one line when
// it is a terminal) and the result status to `out`. Returns the exit code;
// throws the sync's failure.
int run_sync_command(sync::SyncEngine& engine, const std::vector<std::string>& words, std::ostream& out,
                     std::ostream& progress_out, bool progress_is_terminal);

}  // namespace quorvane::cli
