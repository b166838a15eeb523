/*
 * Keeps one process-wide quit flag and wakes the threads waiting on it when it is set.
 */
#include "core/util/quit.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace quorvane {

namespace {

struct QuitSignal {
    std::atomic<bool> asked{false};
    std::mutex mutex;
    std::condition_variable changed;
};

QuitSignal& signal() {
    static QuitSignal instance;
    return instance;
}

}  // namespace

void request_quit() {
    QuitSignal& quit = signal();
    {
        // Set under the mutex so that a waiter cannot test the flag, miss the notification and
        // then sleep its full duration.
        std::lock_guard lock(quit.mutex);
        quit.asked = true;
    }
    quit.changed.notify_all();
}

bool quit_requested() {
    return signal().asked.load(std::memory_order_relaxed);
}

bool wait_unless_quitting(Milliseconds duration) {
    QuitSignal& quit = signal();
    std::unique_lock lock(quit.mutex);
    if (duration.count() <= 0) return !quit.asked;
    // The predicate is tested before sleeping and after each wake-up, so spurious wake-ups resume
    // the wait.
    return !quit.changed.wait_for(lock, duration, [&] { return quit.asked.load(); });
}

void reset_quit_for_tests() {
    QuitSignal& quit = signal();
    std::lock_guard lock(quit.mutex);
    quit.asked = false;
}

}  // namespace quorvane
