#pragma once

#include <iosfwd>
#include <string>

#include "core/service/operation_table.hpp"
#include "core/util/clock.hpp"
#include "core/util/json.hpp"

namespace quorvane::cli {

// `status` as a user reads it: the latest sync run (time, outcome, counts,
// unreadable pull requests when the sync status reports them), the latest
// success, the followed repositories and board filter, the database file and
// its size, and the GitHub quota left per resource as the latest sync saw it
// ("unknown" when no answer reported it). `sync_status` is a
// getDesktopSyncStatus result, `report` a getDesktopStatusReport result.
// Every text from outside is printed without control characters.
std::string render_status(const Json& sync_status, const Json& report, TimePoint now);

// Asks the operation table for both records and prints them. Returns the exit code.
int run_status_command(const service::OperationTable& table, std::ostream& out, TimePoint now);

}  // namespace quorvane::cli
