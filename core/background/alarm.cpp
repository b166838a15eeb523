#include "core/background/alarm.hpp"

#include <algorithm>

namespace quorvane::background {

namespace {

// Checked again at least this often, so a clock set forwards while the
// thread sleeps is noticed within a minute.
constexpr Milliseconds kLongestSleep{60'000};

}  // namespace

ClockAlarm::ClockAlarm(const Clock& clock) : clock_(clock), quit_([this] { wake(); }) {}

void ClockAlarm::wait_until(TimePoint due) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (woken_ || quit_requested()) {
            woken_ = false;
            return;
        }
        const TimePoint now = clock_.now();
        if (now >= due) return;
        auto left = std::chrono::duration_cast<Milliseconds>(due - now) + Milliseconds(1);
        changed_.wait_for(lock, std::min(left, kLongestSleep));
    }
}

void ClockAlarm::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    changed_.notify_all();
}

}  // namespace quorvane::background
