#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/service/operation_table.hpp"
#include "core/util/json.hpp"

namespace quorvane::cli {

enum class Colour { Off, On };

struct BoardCommand {
    std::optional<std::string> query;
    bool json = false;
};

// A getDesktopBoard result as a reviewer reads it in a terminal: your moves
// first, then those waiting on authors, then the rest, each pull request with
// whose move it is, how long the wait has lasted, its urgency (coloured when
// `colour` is On) and the reason; the snoozed ones last, each with when it
// wakes.
std::string render_board(const Json& board, Colour colour);

// Runs `board`: asks the operation table for the board and prints it, as JSON
// or rendered. Returns the exit code; throws Error like every command.
int run_board_command(const service::OperationTable& table, const BoardCommand& command, std::ostream& out,
                      Colour colour);

}  // namespace quorvane::cli
