#pragma once

#include <optional>
#include <string>

#include "core/domain/board.hpp"
#include "core/domain/turn_verdict.hpp"
#include "core/store/database.hpp"
#include "core/util/clock.hpp"

namespace quorvane::readmodel {

// What the board of a filter is built from: the reviewer inbox of the query,
// the stored attention thresholds, the live items of the default board and
// the stored snoozes.
domain::BoardSources read_board_sources(store::StatementRunner& runner, TimePoint now,
                                        const std::optional<std::string>& query);

// The board the user sees: items (board members only, active first, none
// snoozed), their digest carrying the visit label, the tray queue and the
// snoozed items. Each item whose
// pull-request id has a verdict in `verdicts` takes its turn from it; without
// verdicts every item keeps its derived turn.
domain::Board read_board(store::StatementRunner& runner, TimePoint now, const std::optional<std::string>& query,
                         const std::optional<std::string>& since_visit_label,
                         const std::optional<domain::TurnVerdictMap>& verdicts);

}  // namespace quorvane::readmodel
