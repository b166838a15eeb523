#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/domain/attention_thresholds.hpp"
#include "core/domain/digest.hpp"
#include "core/domain/inbox_item.hpp"
#include "core/domain/review_state.hpp"
#include "core/domain/tray_queue.hpp"
#include "core/domain/turn_verdict.hpp"
#include "core/util/clock.hpp"
#include "core/util/json.hpp"

namespace quorvane::domain {

// What the board is built from, apart from the turn verdicts.
struct BoardSources {
    ReviewerInbox inbox;
    // Ids of the pull requests with a live board item; others stay off the board.
    std::set<std::string> board_item_ids;
    AttentionThresholds thresholds;
};

struct Board {
    std::vector<ReviewerInboxItem> items;  // active items first, then inactive ones
    BoardDigest digest;
    std::vector<TrayQueueEntry> tray_queue;
};

void to_json(Json& json, const Board& board);

// The board items: every inbox entry on the board built with the thresholds,
// the active ones in inbox order, then the inactive ones in the same order.
// This is the one place turn verdicts reach the items: with a map, each item
// whose pull-request id has a verdict takes its turn from it; without one
// (before verdicts are known, or when they could not be read) every item keeps
// its derived turn. `now` is the current clock. Pure.
std::vector<ReviewerInboxItem> build_board_items(const BoardSources& sources,
                                                 const std::optional<TurnVerdictMap>& verdicts, TimePoint now);

// The board items with their digest (carrying the visit label, when given)
// and the tray queue. Pure.
Board assemble_board(const BoardSources& sources, const std::optional<TurnVerdictMap>& verdicts,
                     const std::optional<std::string>& since_visit_label, TimePoint now);

}  // namespace quorvane::domain
