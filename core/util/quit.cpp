/*
 * Keeps one process-wide quit flag and wakes whatever waits on it. A request sets the flag, wakes
 * the timed waits, then runs the subscribed callbacks; a subscription made after that runs its
 * callback itself.
 */
#include "core/util/quit.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

namespace quorvane {

namespace {

struct QuitSignal {
    std::atomic<bool> asked{false};
    std::mutex mutex;
    std::condition_variable changed;
    // Held while callbacks run, so an unsubscribe waits for its callback.
    std::mutex callbacks_mutex;
    std::map<std::uint64_t, std::function<void()>> callbacks;
    std::uint64_t next_id = 1;
};

QuitSignal& signal() {
    static QuitSignal instance;
    return instance;
}

}  // namespace

void request_quit() {
    QuitSignal& quit = signal();
    {
        // Set under the mutex so that a waiter between testing the flag and falling asleep cannot
        // miss the notification.
        std::lock_guard lock(quit.mutex);
        quit.asked = true;
    }
    quit.changed.notify_all();
    std::lock_guard callbacks_lock(quit.callbacks_mutex);
    for (auto& entry : quit.callbacks) entry.second();
    quit.callbacks.clear();
}

bool quit_requested() {
    return signal().asked.load(std::memory_order_relaxed);
}

bool wait_unless_quitting(Milliseconds duration) {
    QuitSignal& quit = signal();
    std::unique_lock lock(quit.mutex);
    if (duration.count() <= 0) return !quit.asked;
    // wait_for returns the predicate's last value, true when quitting, hence the negation;
    // spurious wake-ups go back to waiting.
    return !quit.changed.wait_for(lock, duration, [&] { return quit.asked.load(); });
}

QuitSubscription::QuitSubscription(std::function<void()> callback) {
    QuitSignal& quit = signal();
    std::lock_guard callbacks_lock(quit.callbacks_mutex);
    // Tested under callbacks_mutex, so a callback racing with request_quit is either in the map
    // for its loop or run here.
    if (quit.asked) {
        callback();
        return;
    }
    id_ = quit.next_id++;
    quit.callbacks.emplace(id_, std::move(callback));
}

QuitSubscription::~QuitSubscription() {
    QuitSignal& quit = signal();
    std::lock_guard callbacks_lock(quit.callbacks_mutex);
    // Erasing does nothing when the callback ran in the constructor: id_ is then 0, and ids start
    // at 1.
    quit.callbacks.erase(id_);
}

void reset_quit_for_tests() {
    QuitSignal& quit = signal();
    std::lock_guard lock(quit.mutex);
    quit.asked = false;
}

}  // namespace quorvane
