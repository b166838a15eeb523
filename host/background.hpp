#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/background/cycle.hpp"
#include "host/tray_menu.hpp"

namespace quorvane::host {

// True: a close request on the main window hides it instead of ending the
// process. Written by set_background_mode, read by the close handler.
class BackgroundMode {
public:
    bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
    void set(bool enabled) { enabled_.store(enabled, std::memory_order_relaxed); }

private:
    std::atomic<bool> enabled_{true};
};

// The tray's items for the cycle's queue: the first kMaxTrayReviewItems, in
// order (a number below zero, which no pull request has, reads as 0).
std::vector<TrayReviewItem> tray_review_items(const std::vector<domain::TrayQueueEntry>& queue);

// Hands what the core's background cycle reports to the main thread: the
// tray's first line and queue, the page's events, the close handling's
// flag from the saved preferences, and the desktop notifications. The cycle calls it on its own threads;
// every call only posts, so the cycle never waits for the window, and GTK
// and WebKit are touched on the main thread only.
class CycleFeed final : public background::CycleListener {
public:
    using Post = std::function<void(std::function<void()>)>;
    // Each runs on the main thread.
    struct Targets {
        std::function<void(std::string status, std::vector<TrayReviewItem> items)> tray;
        std::function<void(const std::string& event)> page_event;
        std::function<void(bool run_in_background)> background_mode;
        // Shows the notification, replacing the one shown before.
        std::function<void(const background::Notification& notification)> notify;
    };

    CycleFeed(Post post, Targets targets);

    void tray_changed(const background::TrayFeed& feed) override;
    void page_event(std::string_view event) override;
    void preferences_changed(const background::DesktopPreferences& preferences) override;
    void notify(const background::Notification& notification) override;

private:
    Post post_;
    Targets targets_;
};

// A periodic task: one thread that waits a period, then emits, forever. An emit
// that fails (returns false) ends the thread for good. The destructor stops
// the wait at once and joins.
class Ticker {
public:
    using Emit = std::function<bool()>;
    Ticker(std::chrono::milliseconds period, Emit emit);
    ~Ticker();
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;

private:
    void run();

    std::chrono::milliseconds period_;
    Emit emit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace quorvane::host
