/*
 * Picks the few open pull requests where the viewer has the next move and copies them into small
 * entries for the tray. The selection filters the board items into a list of pointers, sorts those
 * with a chain of tie-breakers, and copies repository, number, title and url from the first few.
 * The entries hold their own texts, so they do not depend on the board list afterwards.
 */
#include "core/domain/tray_queue.hpp"

#include <algorithm>
#include <climits>

#include "core/domain/ages.hpp"
#include "core/domain/text_order.hpp"

namespace quorvane::domain {

namespace {

int urgency_rank(WaitingUrgency urgency) {
    switch (urgency) {
        case WaitingUrgency::Overdue:
            return 0;
        case WaitingUrgency::Elevated:
            return 1;
        case WaitingUrgency::None:
            return 2;
    }
    return 2;
}

// The first differing key decides, so an overdue item with no unseen events precedes an elevated
// one with nine.
bool tray_order(const ReviewerInboxItem* left, const ReviewerInboxItem* right) {
    if (left->unanswered_review_request != right->unanswered_review_request) return left->unanswered_review_request;
    if (int l = urgency_rank(left->waiting_urgency), r = urgency_rank(right->waiting_urgency); l != r) return l < r;
    if (left->unseen_event_count != right->unseen_event_count)
        return left->unseen_event_count > right->unseen_event_count;
    // An absent or unreadable time becomes the smallest value and so sorts last; two such items
    // tie and go on to repository and number.
    long long left_updated = parse_time_milliseconds(left->updated_at_iso).value_or(LLONG_MIN);
    long long right_updated = parse_time_milliseconds(right->updated_at_iso).value_or(LLONG_MIN);
    if (left_updated != right_updated) return left_updated > right_updated;
    if (int order = compare_locale_text(left->repository, right->repository); order != 0) return order < 0;
    return left->number < right->number;
}

}  // namespace

void to_json(Json& json, const TrayQueueEntry& entry) {
    json = Json{{"repository", entry.repository}, {"number", entry.number}, {"title", entry.title}, {"url", entry.url}};
}

std::vector<TrayQueueEntry> select_tray_queue(const std::vector<ReviewerInboxItem>& board_items) {
    std::vector<const ReviewerInboxItem*> moves;
    for (const ReviewerInboxItem& item : board_items)
        if (item.state == "open" && item.waiting_on == TurnOwner::Viewer) moves.push_back(&item);
    // Sorting must come before the cut below, or pressing items late in the board would be lost.
    std::stable_sort(moves.begin(), moves.end(), tray_order);
    std::vector<TrayQueueEntry> queue;
    for (size_t index = 0; index < moves.size() && index < kTrayQueueLimit; ++index)
        queue.push_back({moves[index]->repository, moves[index]->number, moves[index]->title, moves[index]->url});
    return queue;
}

}  // namespace quorvane::domain
