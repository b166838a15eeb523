/*
 * Carries the background cycle's reports over to wherever post_ runs its closures, and repeats a
 * callback on a thread of its own. Each CycleFeed method copies its target and data into the
 * closure, which therefore needs neither the feed nor the caller's references when it runs.
 * Targets left empty are skipped. Ticker is independent of the feed: its thread lives from
 * constructor to destructor, unless the callback ends it sooner.
 */
#include "host/background.hpp"

#include "core/background/notification_text.hpp"

namespace quorvane::host {

std::vector<TrayReviewItem> tray_review_items(const std::vector<domain::TrayQueueEntry>& queue) {
    std::vector<TrayReviewItem> items;
    // A negative number becomes 0, since the cast alone would turn -1 into 18446744073709551615.
    for (const auto& entry : queue) {
        if (items.size() == kMaxTrayReviewItems) break;
        // Titles and names come from GitHub; the tray host draws them as they are.
        items.push_back({background::notification_safe_text(entry.repository),
                         entry.number < 0 ? 0 : static_cast<std::uint64_t>(entry.number),
                         background::notification_safe_text(entry.title), entry.url});
    }
    return items;
}

CycleFeed::CycleFeed(Post post, Targets targets) : post_(std::move(post)), targets_(std::move(targets)) {}

void CycleFeed::tray_changed(const background::TrayFeed& feed) {
    // Mutable, so that the captured status and items can be moved out; the closure is good for one
    // run.
    post_([tray = targets_.tray, status = feed.status, items = tray_review_items(feed.queue)]() mutable {
        if (tray) tray(std::move(status), std::move(items));
    });
}

void CycleFeed::page_event(std::string_view event) {
    post_([emit = targets_.page_event, name = std::string(event)] {
        if (emit) emit(name);
    });
}

void CycleFeed::preferences_changed(const background::DesktopPreferences& preferences) {
    post_([apply = targets_.background_mode, enabled = preferences.run_in_background] {
        if (apply) apply(enabled);
    });
}

void CycleFeed::notify(const background::Notification& notification) {
    post_([show = targets_.notify, notification] {
        if (show) show(notification);
    });
}

Ticker::Ticker(std::chrono::milliseconds period, Emit emit) : period_(period), emit_(std::move(emit)) {
    // std::thread throws when it cannot start; the caller lets that end the process.
    thread_ = std::thread([this] { run(); });
}

Ticker::~Ticker() {
    {
        // Setting the flag under the mutex keeps the wake-up from slipping between run()'s test
        // and its sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Waits for a callback in progress, so the callback must not destroy its own Ticker.
    thread_.join();
}

void Ticker::run() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // Waiting comes first, so the first call happens one full period after the start.
            if (wake_.wait_for(lock, period_, [this] { return stopping_; })) return;
        }
        // Stays false if the callback throws, which ends the loop just as returning false does.
        bool emitted = false;
        try {
            emitted = emit_();
        } catch (...) {
        }
        if (!emitted) return;
    }
}

}  // namespace quorvane::host
