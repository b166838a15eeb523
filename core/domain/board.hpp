#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/domain/attention_thresholds.hpp"
#include "core/domain/digest.hpp"
#include "core/domain/inbox_item.hpp"
#include "core/domain/review_state.hpp"
#include "core/domain/snooze.hpp"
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
    // Stored snoozes by pull-request id, woken ones included: whether one
    // still holds is decided against the clock and the records when the
    // board is built, so a wake needs no write.
    std::map<std::string, Snooze> snoozes;
};

// A board item put aside, with when it comes back.
struct SnoozedBoardItem {
    ReviewerInboxItem item;
    Snooze snooze;
};

void to_json(Json& json, const SnoozedBoardItem& snoozed);  // {"item", "snooze"}

struct Board {
    std::vector<ReviewerInboxItem> items;  // active items first, then inactive ones; none snoozed
    BoardDigest digest;
    std::vector<TrayQueueEntry> tray_queue;
    // Snoozed board items, the soonest to wake first, those waiting only for
    // new activity last.
    std::vector<SnoozedBoardItem> snoozed;
};

void to_json(Json& json, const Board& board);

// The board items: every inbox entry on the board built with the thresholds,
// the active ones in inbox order, then the inactive ones in the same order.
// This is the one place turn verdicts reach the items: with a map, each item
// whose pull-request id has a verdict takes its turn from it; without one
// (before verdicts are known, or when they could not be read) every item keeps
// its derived turn. Items whose snooze holds at `now` are left out, so the
// digest, the tray queue and everything built on the items never see them.
// `now` is the current clock. Pure.
std::vector<ReviewerInboxItem> build_board_items(const BoardSources& sources,
                                                 const std::optional<TurnVerdictMap>& verdicts, TimePoint now);

// The board items whose snooze holds at `now`, built like the others (without
// a verdict: the turn inference only sees the items on the board), in the
// order Board::snoozed gives. Pure.
std::vector<SnoozedBoardItem> build_snoozed_items(const BoardSources& sources, TimePoint now);

// The board items with their digest (carrying the visit label, when given),
// the tray queue and the snoozed items. Pure.
Board assemble_board(const BoardSources& sources, const std::optional<TurnVerdictMap>& verdicts,
                     const std::optional<std::string>& since_visit_label, TimePoint now);

}  // namespace quorvane::domain
