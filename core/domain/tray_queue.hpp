#pragma once

#include <string>
#include <vector>

#include "core/domain/inbox_item.hpp"
#include "core/util/json.hpp"

namespace quorvane::domain {

inline constexpr size_t kTrayQueueLimit = 5;

// One of the user's own moves, in the shape the host's tray command takes.
struct TrayQueueEntry {
    std::string repository;
    long long number = 0;
    std::string title;
    std::string url;
};

void to_json(Json& json, const TrayQueueEntry& entry);

// The user's most pressing moves among the open board items: at most five,
// unanswered review requests first, then by urgency, unseen activity, recency,
// repository and number. Pure.
std::vector<TrayQueueEntry> select_tray_queue(const std::vector<ReviewerInboxItem>& board_items);

}  // namespace quorvane::domain
