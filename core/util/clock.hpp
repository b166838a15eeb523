#pragma once

#include <chrono>
#include <mutex>

namespace quorvane {

using TimePoint = std::chrono::system_clock::time_point;
using Milliseconds = std::chrono::milliseconds;

// Every core function that needs "now" takes it from a Clock, so tests can
// set the time and never depend on the wall clock.
class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }
};

// Thread safe: retries and pacing read it from worker threads.
class ManualClock final : public Clock {
public:
    explicit ManualClock(TimePoint start) : now_(start) {}
    TimePoint now() const override;
    void set(TimePoint value);
    void advance(Milliseconds by);

private:
    mutable std::mutex mutex_;
    TimePoint now_;
};

// Retry waits, pacing gaps and timers go through a Sleeper so tests run in
// milliseconds instead of sleeping for real. Both sleepers throw
// QuitInterrupted (util/quit.hpp) when the app is quitting, at once.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void sleep_for(Milliseconds duration) = 0;
};

class RealSleeper final : public Sleeper {
public:
    void sleep_for(Milliseconds duration) override;
};

// Sleeping advances the manual clock instead of blocking; the total slept is
// kept so tests can check the waits a component asked for.
class ManualSleeper final : public Sleeper {
public:
    explicit ManualSleeper(ManualClock& clock) : clock_(clock) {}
    void sleep_for(Milliseconds duration) override;
    Milliseconds total_slept() const;

private:
    ManualClock& clock_;
    mutable std::mutex mutex_;
    Milliseconds total_{0};
};

}  // namespace quorvane
