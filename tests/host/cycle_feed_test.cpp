/*
 * Sends one report of each kind through a CycleFeed whose post function only stores the tasks,
 * then runs them by hand and checks what the targets were given. Keeping the tasks back lets the
 * test look at the state before and after delivery.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/background.hpp"

namespace quorvane::host {
namespace {

// The cycle's reports reach their targets only through the posted tasks, so
// nothing of the tray or the page is touched on the cycle's thread.
TEST(CycleFeed, PostsEveryReportAndTheTrayGetsTheFirstFiveItems) {
    // Plays the main thread's queue; nothing in it runs until the loop further down.
    std::vector<std::function<void()>> posted;
    std::vector<std::string> heard;
    std::vector<TrayReviewItem> tray_items;
    CycleFeed feed(
        [&](std::function<void()> task) { posted.push_back(std::move(task)); },
        {[&](std::string status, std::vector<TrayReviewItem> items) {
             heard.push_back("tray " + status);
             tray_items = std::move(items);
         },
         [&](const std::string& event) { heard.push_back("event " + event); },
         [&](bool enabled) { heard.push_back(enabled ? "keep running" : "quit on close"); },
         [&](const background::Notification& notification) {
             heard.push_back("notify " + notification.summary + " -> " + notification.target.pull_request_id);
         }});

    background::TrayFeed tray;
    tray.status = "Last synced 4:12 PM";
    // Seven items, two more than the tray takes, so the cut is visible.
    for (long long number = 1; number <= 7; ++number)
        tray.queue.push_back({"octo/widgets", number, "Title " + std::to_string(number),
                              "https://github.com/octo/widgets/pull/" + std::to_string(number)});
    // A negative number cannot be held by the tray item's unsigned field; it is expected to arrive
    // as 0, not wrapped to a huge value.
    tray.queue[0].number = -3;
    feed.tray_changed(tray);
    feed.page_event(background::kBoardChangedEvent);
    background::DesktopPreferences preferences;
    preferences.run_in_background = false;
    feed.preferences_changed(preferences);
    feed.notify(
        {"acme/widgets#101 is your move", "Title", {background::NotificationTarget::Kind::PullRequest, "pr101"}});
    // All four reports are made by now, yet no target has been called.
    EXPECT_TRUE(heard.empty());

    for (auto& task : posted) task();
    EXPECT_EQ(heard, (std::vector<std::string>{"tray Last synced 4:12 PM", "event board-changed", "quit on close",
                                               "notify acme/widgets#101 is your move -> pr101"}));
    // Stops the test on a wrong size, since indexes 0 and 4 are read next. Index 4 is pull request
    // 5, the last one kept.
    ASSERT_EQ(tray_items.size(), kMaxTrayReviewItems);
    EXPECT_EQ(tray_items[0], (TrayReviewItem{"octo/widgets", 0, "Title 1", "https://github.com/octo/widgets/pull/1"}));
    EXPECT_EQ(tray_items[4].number, 5u);
    EXPECT_EQ(tray_items[4].url, "https://github.com/octo/widgets/pull/5");
}

}  // namespace
}  // namespace quorvane::host
