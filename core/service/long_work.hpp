#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace quorvane::service {

// Runs long operations (sync, backup, model calls, reviews, mirror work) on
// threads of their own, so any number of them can wait on GitHub, a model or
// git while quick calls keep the shared worker pool. A long operation that
// only joins work already under way hands over a continuation and ends its
// thread at once, so waiting callers hold no thread at all.
//
// Thread safe. The destructor waits for every task started here; callers
// ask the work to stop first (request_quit) so that wait is short.
class LongWork {
public:
    LongWork() = default;
    ~LongWork();
    LongWork(const LongWork&) = delete;
    LongWork& operator=(const LongWork&) = delete;

    // Starts `task` on a new thread. A failure escaping the task is logged at
    // Error, never swallowed silently.
    void start(std::function<void()> task);

    std::size_t running() const;

    // Waits until nothing started here is running, or `timeout` passed.
    // Returns whether everything ended.
    bool wait_idle(std::chrono::milliseconds timeout);

private:
    mutable std::mutex mutex_;
    std::condition_variable finished_;
    std::size_t running_ = 0;
};

}  // namespace quorvane::service
