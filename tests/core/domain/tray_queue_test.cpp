#include "core/domain/tray_queue.hpp"

#include <gtest/gtest.h>

#include "tests/core/domain/domain_test_support.hpp"

namespace quorvane::domain {
namespace {

using namespace quorvane::domain::testing;

ReviewerInboxItem move(const std::string& repository, long long number, TurnOwner owner = TurnOwner::Viewer) {
    ReviewerInboxItem item;
    item.id = repository + "#" + std::to_string(number);
    item.repository = repository;
    item.number = number;
    item.title = "Title " + std::to_string(number);
    item.url = "https://example.test/" + repository + "/pull/" + std::to_string(number);
    item.state = "open";
    item.waiting_on = owner;
    item.updated_at_iso = hours_ago(10);
    return item;
}

std::vector<long long> numbers(const std::vector<TrayQueueEntry>& queue) {
    std::vector<long long> result;
    for (const TrayQueueEntry& entry : queue) result.push_back(entry.number);
    return result;
}

TEST(TrayQueue, PicksTheUsersOpenMovesInPriorityOrder) {
    std::vector<ReviewerInboxItem> items = {
        move("acme/a", 1),                     // the rest, oldest
        move("acme/a", 2, TurnOwner::Author),  // not the user's move
        move("acme/a", 3, TurnOwner::None),    // not the user's move
        move("acme/b", 4),                     // elevated
        move("acme/a", 5),                     // overdue
        move("acme/a", 6),                     // unanswered request, no urgency
        move("acme/a", 7),                     // closed
        move("acme/a", 8),                     // unseen events
        move("acme/a", 9),                     // newer
        move("Acme/a", 10),                    // tie with 1 up to the repository
    };
    items[3].waiting_urgency = WaitingUrgency::Elevated;
    items[4].waiting_urgency = WaitingUrgency::Overdue;
    items[5].unanswered_review_request = true;
    items[6].state = "merged";
    items[7].unseen_event_count = 3;
    items[8].updated_at_iso = hours_ago(1);

    std::vector<TrayQueueEntry> queue = select_tray_queue(items);
    EXPECT_EQ(numbers(queue), (std::vector<long long>{6, 5, 4, 8, 9}));
    EXPECT_EQ(Json(queue[0]).dump(),
              R"({"repository":"acme/a","number":6,"title":"Title 6","url":"https://example.test/acme/a/pull/6"})");

    // Beyond the first five, the order continues by repository, then number.
    items.erase(items.begin() + 3, items.begin() + 6);
    EXPECT_EQ(numbers(select_tray_queue(items)), (std::vector<long long>{8, 9, 1, 10}));
}

TEST(TrayQueue, EmptyWhenNothingIsTheUsersMove) {
    std::vector<ReviewerInboxItem> items = {move("acme/a", 1, TurnOwner::Author), move("acme/a", 2, TurnOwner::None),
                                            move("acme/a", 3)};
    items[2].state = "closed";
    EXPECT_TRUE(select_tray_queue(items).empty());
    EXPECT_TRUE(select_tray_queue({}).empty());
}

}  // namespace
}  // namespace quorvane::domain
