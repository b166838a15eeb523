#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "core/service/operation_table.hpp"
#include "core/util/json.hpp"

namespace quorvane::cli {

struct SyncCommand {
    std::optional<std::string> query;
    bool force = false;
};

// One progress line from a step syncDesktopGithubData reports, e.g.
// "details fetched 3 of 12".
std::string describe_progress(const Json& step);

// Runs one sync through the operation table, printing progress to
// `progress_out` (rewriting one line when it is a terminal) and the result
// status to `out`. Returns the exit code; throws the sync's failure.
int run_sync_command(const service::OperationTable& table, const SyncCommand& command, std::ostream& out,
                     std::ostream& progress_out, bool progress_is_terminal);

}  // namespace quorvane::cli
