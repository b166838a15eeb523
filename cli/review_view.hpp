#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "core/service/operation_table.hpp"
#include "core/util/json.hpp"

namespace quorvane::cli {

struct ReviewCommand {
    std::string pull_request_id;
    std::optional<std::string> query;
    bool json = false;
};

// A ReviewRun as a terminal shows it: the verdict with its confidence, then
// one line per finding: location (path:line, or path:start-end), priority,
// category and title. Texts from the agent lose control characters.
std::string render_review(const Json& run);

// Runs `review`: one local code review through generateDesktopAiReview,
// printed as JSON or rendered. Returns the exit code; throws Error like every
// command.
int run_review_command(const service::OperationTable& table, const ReviewCommand& command, std::ostream& out);

}  // namespace quorvane::cli
