/*
 * Implements the manual clock and both sleepers; a sleep either finishes its wait, real or
 * simulated, or throws QuitInterrupted.
 */
#include "core/util/clock.hpp"

#include "core/util/quit.hpp"

namespace quorvane {

TimePoint ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::set(TimePoint value) {
    std::lock_guard lock(mutex_);
    now_ = value;
}

void ManualClock::advance(Milliseconds by) {
    std::lock_guard lock(mutex_);
    now_ += by;
}

void RealSleeper::sleep_for(Milliseconds duration) {
    if (!wait_unless_quitting(duration)) throw QuitInterrupted();
}

void ManualSleeper::sleep_for(Milliseconds duration) {
    if (quit_requested()) throw QuitInterrupted();
    if (duration.count() <= 0) return;
    {
        // This lock covers the total alone and is released before the clock takes its own mutex,
        // so the two are not held together.
        std::lock_guard lock(mutex_);
        total_ += duration;
    }
    clock_.advance(duration);
}

Milliseconds ManualSleeper::total_slept() const {
    std::lock_guard lock(mutex_);
    return total_;
}

}  // namespace quorvane
