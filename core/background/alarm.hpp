#pragma once

#include <condition_variable>
#include <mutex>

#include "core/util/clock.hpp"
#include "core/util/quit.hpp"

namespace quorvane::background {

// What the cycle's thread sleeps on: a moment of the injected clock that
// other threads may cut short. Tests use a fake that fires when the test
// moves its clock, so no test waits for real.
//
// Thread safe.
class Alarm {
public:
    virtual ~Alarm() = default;
    // Blocks until the clock reaches `due`, or until wake() was called since
    // the previous wait returned (a wake() between two waits is kept for the
    // next one), or quitting was asked.
    virtual void wait_until(TimePoint due) = 0;
    virtual void wake() = 0;
};

// The production alarm: a condition variable with the time left on the
// clock, read again after every wake-up so a clock that jumps (a suspended
// machine) is followed.
class ClockAlarm final : public Alarm {
public:
    // REQUIRES: clock outlives the alarm.
    explicit ClockAlarm(const Clock& clock);
    void wait_until(TimePoint due) override;
    void wake() override;

private:
    const Clock& clock_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool woken_ = false;
    QuitSubscription quit_;
};

}  // namespace quorvane::background
