#include "core/util/clock.hpp"

#include <thread>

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
    if (duration.count() > 0) std::this_thread::sleep_for(duration);
}

void ManualSleeper::sleep_for(Milliseconds duration) {
    if (duration.count() <= 0) return;
    {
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
