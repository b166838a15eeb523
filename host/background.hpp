#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace quorvane::host {

inline constexpr std::chrono::seconds kBackgroundTickPeriod{300};

// True: a close request on the main window hides it instead of ending the
// process. Written by set_background_mode, read by the close handler.
class BackgroundMode {
public:
    bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
    void set(bool enabled) { enabled_.store(enabled, std::memory_order_relaxed); }

private:
    std::atomic<bool> enabled_{true};
};

// The heartbeat: one thread that waits a period, then emits, forever. An emit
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
