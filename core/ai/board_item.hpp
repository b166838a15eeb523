#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/domain/board.hpp"
#include "core/store/database.hpp"
#include "core/util/clock.hpp"

namespace quorvane::ai {

// The board of a filter as the user sees it: built with the stored
// thresholds and, when AI mode is on, with the valid stored turn verdicts
// (keyed by the inputs of the board built without them).
struct BoardWithVerdicts {
    domain::BoardSources sources;
    domain::Board board;
    std::optional<std::string> turn_inference_error;
};

// Throws Error on a store failure. Read inside one snapshot by the caller.
BoardWithVerdicts read_board_with_verdicts(store::StatementRunner& runner, TimePoint now,
                                           const std::optional<std::string>& query,
                                           const std::optional<std::string>& since_visit_label);

// The one item of a pull request exactly as the board shows it, so every
// view of it names the same turn. A pull request of the filter's inbox that
// has no live board item is built the same way without a verdict. Nothing
// when the inbox does not hold it.
std::optional<domain::ReviewerInboxItem> read_board_item(store::StatementRunner& runner, TimePoint now,
                                                         std::string_view pull_request_id,
                                                         const std::optional<std::string>& query);

}  // namespace quorvane::ai
